#pragma once
// The control channel between a test and the stand-in web-view runtime: a named pipe that the test
// serves and the stand-in connects to. Each message is one frame: a 32-bit little-endian length
// and that many bytes, holding text fields separated by NUL. The test sends a command (its verb and
// arguments), the stand-in answers with one frame of result fields.

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::standin {

// The environment variable that names the pipe (\\.\pipe\...) for the stand-in to connect to.
inline constexpr char kPipeVariable[] = "VARNEL_STANDIN_PIPE";

inline bool write_all(HANDLE h, const void* data, DWORD size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    DWORD n = 0;
    if (!WriteFile(h, p, size, &n, nullptr) || n == 0) return false;
    p += n;
    size -= n;
  }
  return true;
}

inline bool read_all(HANDLE h, void* data, DWORD size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    DWORD n = 0;
    if (!ReadFile(h, p, size, &n, nullptr) || n == 0) return false;
    p += n;
    size -= n;
  }
  return true;
}

// The bytes of one frame.
inline std::string encode_frame(const std::vector<std::string>& fields) {
  std::string body;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) body += '\0';
    body += fields[i];
  }
  std::uint32_t n = static_cast<std::uint32_t>(body.size());
  std::string out{static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                  static_cast<char>(n >> 24)};
  return out + body;
}

inline std::uint32_t frame_length(const unsigned char head[4]) {
  return head[0] | (head[1] << 8) | (head[2] << 16) | (static_cast<std::uint32_t>(head[3]) << 24);
}

inline std::vector<std::string> decode_fields(const std::string& body) {
  std::vector<std::string> fields;
  if (body.empty()) return fields;
  size_t at = 0;
  for (;;) {
    size_t end = body.find('\0', at);
    fields.emplace_back(body.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return fields;
}

inline bool write_frame(HANDLE h, const std::vector<std::string>& fields) {
  std::string bytes = encode_frame(fields);
  return write_all(h, bytes.data(), static_cast<DWORD>(bytes.size()));
}

inline std::optional<std::vector<std::string>> read_frame(HANDLE h) {
  unsigned char head[4];
  if (!read_all(h, head, 4)) return std::nullopt;
  std::string body(frame_length(head), '\0');
  if (!body.empty() && !read_all(h, body.data(), static_cast<DWORD>(body.size()))) return std::nullopt;
  return decode_fields(body);
}

}  // namespace varnel::standin
