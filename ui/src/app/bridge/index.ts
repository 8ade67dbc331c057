export * from './bridge';
export * from './transport';
export * from './event-stream';
