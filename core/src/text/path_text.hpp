#pragma once
// A file-system path as UTF-8 text for logs, answers and messages: on Windows from its UTF-16
// form, elsewhere from its bytes, with what cannot be represented replaced by U+FFFD.

#include <filesystem>
#include <string>

namespace varnel::text {

std::string path_text(const std::filesystem::path& p);

}  // namespace varnel::text
