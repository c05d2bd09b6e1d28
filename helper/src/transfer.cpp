/*
 * Carries one image from the pipe to the target and reads it back for verification. run_transfer
 * drives the phases in a fixed order: receive_image writes data frames until a Segments message,
 * the writer is finished, the target synced and rewound, read_back hashes what the medium returns,
 * and the hashes go to the client. One last frame then either completes the transfer or has
 * inject_presets add files. The first failed phase ends the run with a HelperError.
 */
#include "transfer.hpp"

#include "aligned_writer.hpp"
#include "digest/sha256.hpp"
#include "helper_client/frame.hpp"
#include "inject_contract.hpp"
#include "pipeline/io_buffer.hpp"

namespace varnel::helper {

namespace {

// How an inner failure follows a step's prefix: pipe-protocol errors by their code alone.
std::unexpected<HelperError> protocol(std::string_view step, const CoreError& e) {
  return helper_fail("RK-HELPER-PROTOCOL", std::string(step) + e.display());
}

// The caller names the code because the same kind of system error counts as RK-WRITE-IO while
// writing and as RK-VERIFY-FAIL while reading back.
std::unexpected<HelperError> io(std::string code, std::string_view step, const os::IoError& e) {
  return helper_fail(std::move(code), std::string(step) + e.text());
}

// The segment length as the client sent it; run_transfer checks its range before use.
struct DataPhaseEnd {
  std::uint64_t segment_len = 0;
};

// Only a Segments message ends this loop with success. written belongs to the caller and counts
// payload bytes without any padding, so it can be compared with the image size afterwards.
HelperResult<DataPhaseEnd> receive_image(std::uint64_t expect_bytes, ByteStream& pipe, AlignedWriter& writer,
                                         std::uint64_t& written) {
  os::ByteBuffer payload;  // one buffer for every frame, never cleared before a read fills it
  for (;;) {
    auto kind = read_frame_into(pipe, payload);
    if (!kind) return protocol("read frame: ", kind.error());
    if (*kind == kFrameData) {
      if (auto r = writer.write(payload); !r) return io("RK-WRITE-IO", "write: ", r.error());
      written += payload.size();
      // With 1000 bytes expected, frames of 600 and 400 pass, while 600 and 401 stop here. Too few
      // bytes show only after the data phase, in run_transfer.
      if (written > expect_bytes) {
        return helper_fail("RK-WRITE-IO", "received more than expect_bytes (" + std::to_string(expect_bytes) + ")");
      }
      continue;
    }
    if (*kind != kFrameControl) {
      return helper_fail("RK-HELPER-PROTOCOL", "unknown frame kind " + std::to_string(*kind));
    }
    auto msg = parse_control(payload);
    if (!msg) return protocol("parse control: ", msg.error());
    // Polls are answered between frames on this same thread, so the figure is what the writer has
    // accepted up to this point in the stream.
    if (std::holds_alternative<control::PollProgress>(*msg)) {
      if (auto r = write_control(pipe, control::Progress{written}); !r) return protocol("progress: ", r.error());
    } else if (std::holds_alternative<control::Cancel>(*msg)) {
      return helper_fail("RK-WIZARD-STATE", "cancelled by client");
    } else if (auto* seg = std::get_if<control::Segments>(&*msg)) {
      return DataPhaseEnd{seg->segment_len};
    } else {
      return helper_fail("RK-HELPER-PROTOCOL", "unexpected control in data phase");
    }
  }
}

// Reads the image back from offset 0 and hashes its first expect_bytes bytes in segments.
// The bytes of a segment go straight into a running hash, so memory stays at the read buffer.
HelperResult<std::vector<std::string>> read_back(std::uint64_t expect_bytes, std::uint64_t alignment,
                                                 std::uint64_t segment_len, ByteStream& pipe, WriteTarget& target) {
  std::uint64_t total_to_read = expect_bytes;
  // Reading goes on to the end of the last aligned block: 1000 bytes at alignment 512 leave a
  // remainder of 488, so 24 are added and 1024 are read.
  if (alignment >= 2 && expect_bytes % alignment != 0) {
    std::uint64_t up = expect_bytes + (alignment - expect_bytes % alignment);
    total_to_read = up < expect_bytes ? expect_bytes : up;  // saturating: never below the image
  }
  std::vector<std::byte> buf = new_io_buffer();
  const std::uint64_t read_block = buf.size();
  std::vector<std::string> hashes;
  Sha256 segment;
  std::uint64_t in_segment = 0;
  std::uint64_t read_so_far = 0;
  std::uint64_t mark = 0;
  while (read_so_far < total_to_read) {
    std::uint64_t want = total_to_read - read_so_far;
    if (want > read_block) want = read_block;
    auto n = target.read(std::span(buf).first(static_cast<std::size_t>(want)));
    if (!n) return io("RK-VERIFY-FAIL", "readback: ", n.error());
    if (*n == 0) return helper_fail("RK-VERIFY-FAIL", "readback EOF before expected bytes");
    // The padding behind the image is read but not hashed: when one read returns those 1024 bytes,
    // only 1000 are hashable.
    std::uint64_t hashable = read_so_far >= expect_bytes ? 0 : expect_bytes - read_so_far;
    if (hashable > *n) hashable = *n;
    std::span<const std::byte> part = std::span(buf).first(static_cast<std::size_t>(hashable));
    // One read may span several segments. With segment_len 300, a part of 1000 bytes is taken as
    // 300, 300, 300 and 100; the last 100 stay in the running hash for the next read or the end.
    while (!part.empty()) {
      std::uint64_t room = segment_len - in_segment;
      std::size_t take = part.size() < room ? part.size() : static_cast<std::size_t>(room);
      segment.update(part.first(take));
      in_segment += take;
      part = part.subspan(take);
      if (in_segment == segment_len) {
        hashes.push_back(segment.hex());
        segment = Sha256();
        in_segment = 0;
      }
    }
    read_so_far += *n;
    // mark starts at 0, so the first read reports at once and later reports follow at steps of
    // kVerifyProgressStep. A failed report does not stop the verification, and the figure is
    // capped at the image size so that padding never shows.
    if (read_so_far >= mark) {
      (void)write_control(pipe, control::VerifyProgress{read_so_far < expect_bytes ? read_so_far : expect_bytes});
      mark += kVerifyProgressStep;
    }
  }
  // The shorter last segment. An image that is an exact multiple of segment_len leaves nothing
  // over and adds no hash; an empty image gives an empty list.
  if (in_segment > 0) hashes.push_back(segment.hex());
  return hashes;
}

HelperStatus inject_presets(std::vector<InjectFileMsg> files, ByteStream& pipe, WriteTarget& target,
                            std::uint64_t alignment, const Injector& inject) {
  // The file set is checked before the injector runs, so a refused set writes nothing.
  if (auto r = check_inject_contract(files); !r) {
    return helper_fail(r.error().code, "inject file set: " + r.error().debug());
  }
  auto injected = inject(target, alignment, files);
  if (!injected) return helper_fail(injected.error().code, "inject write: " + injected.error().debug());
  // The sync must succeed before InjectDone is sent; otherwise the client could be told of files
  // that were not flushed.
  if (auto r = target.sync(); !r) return io("RK-INJECT-IO", "inject sync: ", r.error());
  if (auto r = write_control(pipe, control::InjectDone{inject_done_files(*injected)}); !r) {
    return protocol("send inject done: ", r.error());
  }
  return {};
}

}  // namespace

std::vector<InjectHashMsg> inject_done_files(const InjectedFiles& files) {
  std::vector<InjectHashMsg> out;
  out.reserve(files.size());
  for (const auto& f : files) out.push_back(InjectHashMsg{f.name, sha256_hex(f.data)});
  return out;
}

HelperStatus run_transfer(std::uint64_t expect_bytes, ByteStream& pipe, WriteTarget& target, std::uint64_t alignment,
                          const Injector& inject) {
  // Zero means no alignment demand and becomes 1, so the writer and the injector never see 0.
  if (alignment == 0) alignment = 1;
  AlignedWriter writer(target, alignment);
  std::uint64_t written = 0;

  auto end = receive_image(expect_bytes, pipe, writer, written);
  if (!end) return std::unexpected(end.error());
  std::uint64_t segment_len = end->segment_len;
  // The lower bound matters for termination: with 0, read_back would take no bytes from a part and
  // loop forever.
  if (segment_len < 1 || segment_len > kMaxSegmentLen) {
    return helper_fail("RK-HELPER-PROTOCOL", "segment_len " + std::to_string(segment_len) + " out of bounds");
  }
  if (auto r = writer.finish(); !r) return io("RK-WRITE-IO", "finish write: ", r.error());
  if (written != expect_bytes) {
    return helper_fail("RK-WRITE-IO",
                       "written " + std::to_string(written) + " != expected " + std::to_string(expect_bytes));
  }
  // The data is flushed before it is verified, and read_back reads from the current position, so
  // the seek to 0 must come before it.
  if (auto r = target.sync(); !r) return io("RK-WRITE-IO", "sync: ", r.error());
  if (auto r = target.seek(SeekOrigin::start, 0); !r) return io("RK-VERIFY-FAIL", "seek: ", r.error());

  auto hashes = read_back(expect_bytes, alignment, segment_len, pipe, target);
  if (!hashes) return std::unexpected(hashes.error());
  if (auto r = write_control(pipe, control::SegmentHashes{std::move(*hashes)}); !r) {
    return protocol("send hashes: ", r.error());
  }

  // The hashes are not judged here; the client answers them with exactly one frame. Any control
  // other than Complete or Inject fails, a Cancel included.
  auto frame = read_frame(pipe);
  if (!frame) return protocol("read finish frame: ", frame.error());
  if (frame->kind != kFrameControl) return helper_fail("RK-HELPER-PROTOCOL", "finish frame must be control");
  auto msg = parse_control(frame->payload);
  if (!msg) return protocol("parse finish frame: ", msg.error());
  if (std::holds_alternative<control::Complete>(*msg)) return {};
  if (auto* inj = std::get_if<control::Inject>(&*msg)) {
    return inject_presets(std::move(inj->files), pipe, target, alignment, inject);
  }
  return helper_fail("RK-HELPER-PROTOCOL", "unexpected control after SegmentHashes");
}

}  // namespace varnel::helper
