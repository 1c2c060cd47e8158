/*
 * Keeps the headless layer's state in memory: message boxes go as one line to the error stream and
 * report false, the icon and the wait window only record what they are given, and resources live
 * in a map keyed by lower-cased name. Each Surface reaches its owner through a reference, writing
 * into its wait report and measuring with its label measure, so the HeadlessWindowing must outlive
 * every surface it made.
 */
#include "base/windowing_headless.h"

#include <algorithm>
#include <iostream>

#include "base/text.h"

namespace qvpa {

namespace {

// Counts the CR LF-separated lines and the longest one in characters; u"Wait\r\nPagamento" gives 2
// lines with a longest of 9, so {72, 32}, and an empty caption still counts as one line: {0, 16}.
PixelSize DefaultLabelMeasure(const std::u16string& aCaption) {
  constexpr int32_t kCharWidth = 8, kLineHeight = 16;
  size_t longest = 0, lines = 0, start = 0;
  while (true) {
    const size_t end = aCaption.find(u"\r\n", start);
    const size_t stop = end == std::u16string::npos ? aCaption.size() : end;
    longest = std::max(longest, stop - start);
    ++lines;
    if (end == std::u16string::npos) break;
    // Skips both separator characters; a trailing CR LF therefore adds one more, empty line.
    start = end + 2;
  }
  return {static_cast<int32_t>(longest) * kCharWidth, static_cast<int32_t>(lines) * kLineHeight};
}

}  // namespace

class HeadlessWindowing::Surface final : public WaitSurface {
 public:
  explicit Surface(HeadlessWindowing& aOwner) : owner_(aOwner) {}
  PixelSize MeasureLabel(const std::u16string& aCaption) override {
    return owner_.label_measure_(aCaption);
  }
  void Apply(const WaitLayout& aLayout) override { owner_.wait_report_.layout = aLayout; }
  void Show() override {
    owner_.wait_report_.shown = true;
    ++owner_.wait_report_.shows;
  }
  void Hide() override { owner_.wait_report_.shown = false; }

 private:
  HeadlessWindowing& owner_;
};

HeadlessWindowing::HeadlessWindowing(std::ostream& aErrorStream)
    : error_stream_(aErrorStream), label_measure_(DefaultLabelMeasure) {}

HeadlessWindowing::HeadlessWindowing() : HeadlessWindowing(std::cerr) {}

bool HeadlessWindowing::ShowMessageBox(tQV_MessageType aType, const std::u16string& aMessage) {
  error_stream_ << (aType == tQV_MessageType::let_error ? "Error: " : "Information: ")
                << ToUtf8(aMessage) << std::endl;
  // False tells the caller that no user saw the box, so the caller keeps the message in its log.
  return false;
}

bool HeadlessWindowing::NotifyIcon(NotifyIconOperation aOperation, const NotifyIconData& aData) {
  icon_record_ = aData;
  icon_shown_ = aOperation == NotifyIconOperation::kAdd;
  return true;
}

InstanceLockResult HeadlessWindowing::AcquireSingleInstance(std::u16string_view aName) {
  return AcquireInstanceLock(aName);
}

std::optional<std::string> HeadlessWindowing::FindResource(std::u16string_view aName) {
  // The query is lowered the same way AddResource lowers its key, so lookups ignore letter case.
  const auto found = resources_.find(LowerCase(aName));
  if (found == resources_.end()) return std::nullopt;
  return found->second;
}

void HeadlessWindowing::AddResource(std::u16string aName, std::string aBytes) {
  resources_.insert_or_assign(LowerCase(aName), std::move(aBytes));
}

std::unique_ptr<WaitSurface> HeadlessWindowing::CreateWaitSurface() {
  ++wait_report_.surfaces;
  return std::make_unique<Surface>(*this);
}

}  // namespace qvpa
