import { defineConfig } from 'vitest/config';

// The first test of a file also pays for compiling its components; on a
// two-core machine running the other suites beside it that can pass vitest's
// 5 s default without anything being wrong.
export default defineConfig({
  test: {
    testTimeout: 30_000,
  },
});
