// tQV_Wait: the please-wait window. Its caption is "Attendere prego ..." unless the
// application's language is "en" in any case ("Wait please ..."), with a given text as a
// second line; the window is 1.3 times as wide as the label (fractions dropped), 50 pixels
// high, the label centred. The window is made hidden on first use (Start, SetText or
// Layout), on the calling thread, which owns it from then on; it lives as long as the
// application object, or until its thread ends (the next use then makes a new one). Until then no window, window class or font exists, so creating the
// application object (in a DLL: under the loader lock) touches no desktop service.
#ifndef QVPA_BASE_WAIT_H_
#define QVPA_BASE_WAIT_H_

#include <functional>
#include <memory>
#include <string>

#include "base/windowing.h"

namespace qvpa {

// The layout of a label of aLabel's size showing aCaption.
WaitLayout LayOutWaitWindow(std::u16string aCaption, PixelSize aLabel);

class tQV_Wait {
 public:
  // Makes the hidden window; called once, on the thread of the first use.
  using SurfaceFactory = std::function<std::unique_ptr<WaitSurface>()>;

  // aLanguage reads the application's current language; without it the caption is
  // Italian. Makes no window yet.
  tQV_Wait(SurfaceFactory aMakeForm, std::function<std::u16string()> aLanguage);
  tQV_Wait(const tQV_Wait&) = delete;
  tQV_Wait& operator=(const tQV_Wait&) = delete;

  bool Started() const { return fStarted; }
  // Sets the caption (SetText) and shows the window; while shown only the caption changes.
  void Start(const std::u16string& aText);
  // Hides the window; makes none when none was made.
  void Stop();
  // The standard caption, plus CR LF and aValue when aValue is not empty; lays out again.
  void SetText(const std::u16string& aValue);
  // The current layout; lays the window out with the standard caption on first use.
  const WaitLayout& Layout();

 private:
  // The window, made on first use.
  WaitSurface& Form();

  SurfaceFactory make_form_;
  std::unique_ptr<WaitSurface> fForm;  // null until first use
  bool fStarted = false;
  const std::u16string fText_IT = u"Attendere prego ...";
  const std::u16string fText_EN = u"Wait please ...";
  std::function<std::u16string()> language_;
  WaitLayout layout_;
};

}  // namespace qvpa

#endif  // QVPA_BASE_WAIT_H_
