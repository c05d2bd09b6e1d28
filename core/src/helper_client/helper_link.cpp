/*
 * Runs the application's side of the helper conversation over one owned stream. Each operation
 * sends its message and, where an answer is due, blocks in read_control until the awaited kind
 * arrives; other replies go to check_reply, whose failure ends the operation. Sends pass through
 * sent(), except for the cancel message. Closing resets stream_, which the operations test before
 * using it.
 */
#include "helper_client/helper_link.hpp"

#include <algorithm>

#include "error/try.hpp"
#include "helper_client/frame.hpp"

namespace varnel {

namespace {
CoreError closed_link() { return CoreError::detail("RK-HELPER-PROTOCOL", "pipe is closed"); }
}  // namespace

void close_pipe_handle(HelperLink& link) { link.close(); }

Status HelperLink::sent(Status send) {
  // The write has already happened when this runs. Only a failed one leads to reading the stream,
  // and the original failure stands when no error result is found.
  if (send || !stream_) return send;
  if (auto said = read_last_word(*stream_, last_word_)) return fail(std::move(*said));
  return send;
}

Status HelperLink::handshake(std::string_view token) {
  if (!stream_) return fail(closed_link());
  VARNEL_CHECK(sent(write_control(*stream_, control::Hello{std::string(token)})));
  const Control reply = VARNEL_TRY(read_control(*stream_));
  if (std::holds_alternative<control::Ready>(reply)) return {};
  return check_reply(reply);
}

Status HelperLink::write_data(std::span<const std::byte> bytes, const ProgressCallback& on_written) {
  // Tested before the stream, so an empty write succeeds even on a closed link.
  if (bytes.empty()) return {};
  if (!stream_) return fail(closed_link());
  while (!bytes.empty()) {
    const auto piece = bytes.first(std::min(bytes.size(), kDataFrameBytes));
    VARNEL_CHECK(sent(write_frame(*stream_, kFrameData, piece)));
    bytes = bytes.subspan(piece.size());
    ++data_frames_;
    // The count carries over between calls: 2,621,440 bytes go out as three frames without a poll,
    // and the first frame of the next call is the fourth and triggers one.
    if (data_frames_ % 4 != 0) continue;
    VARNEL_CHECK(sent(write_control(*stream_, control::PollProgress{})));
    const Control reply = VARNEL_TRY(read_control(*stream_));
    if (const auto* p = std::get_if<control::Progress>(&reply)) {
      if (on_written) on_written(p->written);
    } else {
      VARNEL_CHECK(check_reply(reply));
    }
  }
  return {};
}

Result<std::vector<std::string>> HelperLink::verify_segments(const LocalSegments& local,
                                                             const ProgressCallback& on_read) {
  if (!stream_) return fail(closed_link());
  VARNEL_CHECK(sent(write_control(*stream_, control::Segments{local.segment_len, local.digests})));
  for (;;) {
    Control reply = VARNEL_TRY(read_control(*stream_));
    if (const auto* v = std::get_if<control::VerifyProgress>(&reply)) {
      if (on_read) on_read(v->read);
    } else if (auto* h = std::get_if<control::SegmentHashes>(&reply)) {
      // The reply is not const here, so the digests can be moved out.
      return std::move(h->hashes);
    } else {
      VARNEL_CHECK(check_reply(reply));
    }
  }
}

Result<std::vector<InjectHashMsg>> HelperLink::inject_files(const std::vector<InjectFileMsg>& files) {
  if (!stream_) return fail(closed_link());
  if (files.empty()) {
    // No reply is read after this message; success means only that it was sent.
    VARNEL_CHECK(sent(write_control(*stream_, control::Complete{})));
    return std::vector<InjectHashMsg>{};
  }
  VARNEL_CHECK(sent(write_control(*stream_, control::Inject{files})));
  for (;;) {
    Control reply = VARNEL_TRY(read_control(*stream_));
    if (auto* d = std::get_if<control::InjectDone>(&reply)) return std::move(d->files);
    VARNEL_CHECK(check_reply(reply));
  }
}

Status HelperLink::send_cancel() {
  // Bypasses sent(), so a failed cancel does not wait for a last word; a closed link also gives
  // success.
  if (stream_) (void)write_control(*stream_, control::Cancel{});
  return {};
}

}  // namespace varnel
