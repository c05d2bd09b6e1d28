/*
 * Checks the percent rule and the callbacks that turn byte counts into app events, log lines and
 * wizard fields. Download and update callbacks emit an event only when the percent changes. Write
 * and verify callbacks emit every report, thin out the log instead, and store the count and phase
 * in the shared WizardCell while a write is active. Each callback made keeps its own memory of
 * what it last reported, so a new one starts afresh.
 */
#include <gtest/gtest.h>

#include <limits>

#include "async_fixture.hpp"
#include "progress/percent.hpp"
#include "progress/progress_callbacks.hpp"
#include "support/log_capture.hpp"
#include "wizard/wizard_ops.hpp"

namespace varnel::app {
namespace {

using testing::Event;
using testing::RecordingApp;
using Fields = std::vector<std::pair<std::string, std::string>>;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(ProgressPercent, RuleWithSaturation) {
  struct Case {
    std::uint64_t done, total, pct;
  };
  // The product done * 100 stops at kMax and is then divided by the total. So kMax / 100 + 1 of 2
  // gives kMax / 2, and kMax of kMax gives 1 instead of 100. A zero total gives 0, and results
  // above 100 are kept: 3 of 2 is 150.
  const Case cases[] = {
      {0, 0, 0},          {5, 0, 0},           {0, 7, 0},  {1, 3, 33},       {3, 2, 150},
      {100, 100, 100},    {kMax, 1, kMax},     {kMax / 100 + 1, 2, kMax / 2}, {kMax, kMax, 1},
      {kMax / 100, kMax / 100, 100},
  };
  for (const auto& c : cases) EXPECT_EQ(progress_percent(c.done, c.total), c.pct) << c.done << "/" << c.total;
}

TEST(DownloadProgress, EmitsOnlyWhenThePercentChanges) {
  RecordingApp app;
  auto cb = download_progress_callback(app);
  cb(400, 1000);  // a resumed download starts at 40
  // 401 of 1000 is still 40 percent and emits nothing; 410 is 41 and does. The repeated 1000 stays
  // silent for the same reason.
  cb(401, 1000);
  cb(410, 1000);
  cb(1000, 1000);
  cb(1000, 1000);
  EXPECT_EQ(app.events(), (std::vector<Event>{
                              {"image-download-progress", R"({"downloaded":400,"phase":"download","total":1000})"},
                              {"image-download-progress", R"({"downloaded":410,"phase":"download","total":1000})"},
                              {"image-download-progress", R"({"downloaded":1000,"phase":"download","total":1000})"},
                          }));

  // Separate cells: a second download emits its first report even at the same percent.
  auto again = download_progress_callback(app);
  again(1000, 1000);
  EXPECT_EQ(app.events().size(), 4u);

  RecordingApp zero;
  auto empty = update_progress_callback(zero);
  // The first report is emitted although its percent is 0, so "nothing reported yet" must differ
  // from 0. The second also counts as 0 percent, because the total is zero.
  empty(0, 0);
  empty(5, 0);
  EXPECT_EQ(zero.events(), (std::vector<Event>{{"update-progress", R"({"downloaded":0,"total":0})"}}));
}

class WriteProgress : public ::testing::Test {
 protected:
  void SetUp() override {
    cell_ = std::make_shared<WizardCell>();
    cell_->wizard.image_verified = true;
    // The callbacks store progress in the wizard only while a write is active, so one is begun
    // here.
    ASSERT_TRUE(begin_write(cell_->wizard));
  }
  std::shared_ptr<WizardCell> cell_;
  RecordingApp app_;
};

TEST_F(WriteProgress, EveryReportIsAnEventAndTheLogKeepsFivePercentBands) {
  ::varnel::testing::LogMark mark;
  auto write = write_progress_callback(app_, cell_, 100);
  for (std::uint64_t pct : {0, 3, 4, 5, 9, 10, 99, 100, 100}) write(pct);
  EXPECT_EQ(app_.events("write-progress").size(), 9u);
  EXPECT_EQ(app_.events()[1].payload, R"({"bytes":3,"pct":3,"phase":"writing","total":100})");
  std::vector<std::string> logged;
  for (auto& l : mark.lines("write")) {
    ASSERT_EQ(l.event, "write.progress");
    // The field at index 3 is the percent, after phase, bytes and total.
    logged.push_back(l.fields.at(3).second);
  }
  // A line is logged when the percent enters a new band of five: 3 and 4 stay in the band of 0, 9
  // in that of 5, and 99 opens the band of 95. A report at 100 is logged even when repeated.
  EXPECT_EQ(logged, (std::vector<std::string>{"0", "5", "10", "99", "100", "100"}));
  EXPECT_EQ(mark.lines("write")[1].fields, (Fields{{"phase", "writing"}, {"bytes", "5"}, {"total", "100"}, {"pct", "5"}}));
  EXPECT_EQ(cell_->wizard.write_bytes, 100u);
  EXPECT_EQ(cell_->wizard.write_phase, WritePhase::writing);

  // The verify phase has its own cell: its first report is logged although the write ended at 100.
  ::varnel::testing::LogMark verify_mark;
  auto verify = verify_progress_callback(app_, cell_, 100);
  verify(100);
  verify(100);
  EXPECT_EQ(verify_mark.lines("write").size(), 2u);
  EXPECT_EQ(app_.events().back().payload, R"({"bytes":100,"pct":100,"phase":"verifying","total":100})");
  EXPECT_EQ(cell_->wizard.verify_bytes, 100u);
  EXPECT_EQ(cell_->wizard.write_phase, WritePhase::verifying);

  ::varnel::testing::LogMark inject_mark;
  inject_step_callback(cell_)();
  ASSERT_EQ(inject_mark.lines("write").size(), 1u);
  EXPECT_EQ(inject_mark.lines("write")[0].fields, (Fields{{"phase", "injecting"}, {"pct", "100"}}));
  EXPECT_EQ(cell_->wizard.write_phase, WritePhase::injecting);
  EXPECT_EQ(app_.events().size(), 11u);  // the inject step emits nothing
}

TEST_F(WriteProgress, AReportWithoutAnActiveWriteStillEmitsAndLogs) {
  cell_->wizard.write_active = false;
  ::varnel::testing::LogMark mark;
  auto write = write_progress_callback(app_, cell_, 2);
  write(3);
  // With no write active the event and the log line still go out, but write_bytes below stays 0.
  EXPECT_EQ(app_.events().at(0).payload, R"({"bytes":3,"pct":150,"phase":"writing","total":2})");
  EXPECT_EQ(mark.lines("write").size(), 1u);
  EXPECT_EQ(cell_->wizard.write_bytes, 0u);
}

}  // namespace
}  // namespace varnel::app
