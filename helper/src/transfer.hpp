#pragma once
// The helper's half of one write, from the first image byte after Ready to the last reply
// before the final Result: data frames written in whole sectors, progress answered, the medium
// read back and hashed in segments, then completion or the preset files injected.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "error/error.hpp"
#include "fatfs/inject.hpp"
#include "helper_client/byte_stream.hpp"
#include "helper_client/control.hpp"
#include "helper_error.hpp"
#include "inject/inject_file.hpp"
#include "target/write_target.hpp"

namespace varnel::helper {

inline constexpr std::uint64_t kMaxSegmentLen = 67'108'864;      // 64 MiB
inline constexpr std::uint64_t kVerifyProgressStep = 16'777'216;  // 16 MiB

// Each preset file's name and its bytes as read back from the medium.
using InjectedFiles = std::vector<fatfs::InjectedFile>;
// Writes the (already checked) preset files into the boot partition and reads them back.
using Injector = std::function<Result<InjectedFiles>(WriteTarget& target, std::uint64_t alignment,
                                                     const std::vector<InjectFileMsg>& files)>;

// One InjectHashMsg per file, in order, with the SHA-256 of its bytes.
std::vector<InjectHashMsg> inject_done_files(const InjectedFiles& files);

// expect_bytes is the exact image size the ticket announced.
HelperStatus run_transfer(std::uint64_t expect_bytes, ByteStream& pipe, WriteTarget& target, std::uint64_t alignment,
                          const Injector& inject);

}  // namespace varnel::helper
