// The script every page gets at document start, before its own code runs.
#pragma once

namespace velmora::shell {

// Defines window.__velmoraDispatch (events queue until the page subscribes
// through window.__velmoraSubscribe(fn), which replays the queue first) and
// window.velmora.invoke(command, args) for tools driving the real transport.
extern const char kBridgeScript[];

}  // namespace velmora::shell
