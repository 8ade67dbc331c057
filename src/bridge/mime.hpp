// Content types for the files the shell serves, by file name extension.
#pragma once

#include <string_view>

namespace velmora::shell {

// The type WebKit needs to run or show the file; scripts must be
// text/javascript or module scripts are refused. Unknown extensions get
// application/octet-stream.
std::string_view mime_type_for(std::string_view file_name);

}  // namespace velmora::shell
