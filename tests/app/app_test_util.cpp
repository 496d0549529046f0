/*
 * Runs the desktop program inside gtest. A global environment starts the toolkit once, with a
 * placeholder application and an event loop made active by hand. `DialogAnswers` hooks every modal
 * dialog and answers it from a queue of callbacks, recording each dialog's "title: message".
 * `AppFixture` moves into a fresh temporary folder, resets the settings, starts the main frame and
 * pumps events until a condition holds. Free helpers deliver widget events as a user would, and
 * read back the screen's pixels over X. Answers must be queued before the action that opens their
 * dialog.
 */
#include "app_test_util.h"

#include "app/core/control_ids.h"
#include "app/core/settings_instance.h"
#include "app/messages.h"
#include "app/stock_export_dialog.h"
#include "sim/gui/load_nc_info.h"
#include "sim/gui/wx_text.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <unistd.h>
#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/colordlg.h>
#include <wx/combobox.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/time.h>
#include <wx/utils.h>

// Last: the X headers define macros (None, Status, Bool) that the toolkit's headers use.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kerfo_test {

// Millimetres (G21): plunge at X0 Y10 to Z-2, cut along X to 40, then along Y to 30, retract.
const char *const kSlotProgram =
    "G21 G90\nG0 X0 Y10 Z5\nG1 Z0 F100\nG1 Z-2\nG1 X40 F200\nG1 Y30\nG0 Z5\nM2\n";

namespace {

// OnInit succeeds without making a window, so CallOnInit passes; each test makes its own frame.
class TestApp : public wxApp {
public:
  bool OnInit() override { return true; }
};

// The toolkit, started once for the whole test program.
class GuiEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    // The instance is set before wxEntryStart so the toolkit adopts it; argv is static so it
    // outlives SetUp.
    wxApp::SetInstance(new TestApp);
    static char name[] = "app_gui_tests";
    static char *argv[] = {name, nullptr};
    int argc = 1;
    ASSERT_TRUE(wxEntryStart(argc, argv));
    ASSERT_TRUE(wxTheApp->CallOnInit());
    // pump() processes events and yields without ever calling Run(), so a loop is made active here
    // for the whole test program.
    loop_ = new wxGUIEventLoop;
    wxEventLoopBase::SetActive(loop_);
  }
  void TearDown() override {
    // The loop is deactivated before it is deleted, and the toolkit is cleaned up last.
    wxEventLoopBase::SetActive(nullptr);
    delete loop_;
    wxEntryCleanup();
  }

private:
  wxEventLoopBase *loop_ = nullptr;
};

// Registering at namespace scope lets gtest own the environment and run SetUp before the first
// test.
const auto *const kEnvironment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

} // namespace

DialogAnswers::DialogAnswers() { Register(); }
DialogAnswers::~DialogAnswers() { Unregister(); }

// Returning anything but wxID_NONE makes ShowModal return that value without running the dialog.
int DialogAnswers::Enter(wxDialog *dialog) {
  std::string what = KerfoFromWx(dialog->GetTitle());
  if (auto *box = dynamic_cast<wxMessageDialog *>(dialog)) what += ": " + KerfoFromWx(box->GetMessage());
  shown.push_back(what);
  // An unexpected dialog fails the test but is still cancelled, so the code under test continues
  // instead of hanging.
  if (answers_.empty()) {
    ADD_FAILURE() << "unexpected dialog " << what;
    return wxID_CANCEL;
  }
  // Answers are consumed first in, first out, in the order the test pushed them.
  Answer answer = std::move(answers_.front());
  answers_.pop_front();
  return answer(dialog);
}

void DialogAnswers::yes() {
  push([](wxDialog *) { return wxID_YES; });
}
void DialogAnswers::no() {
  push([](wxDialog *) { return wxID_NO; });
}
void DialogAnswers::cancel() {
  push([](wxDialog *) { return wxID_CANCEL; });
}
void DialogAnswers::ok() {
  push([](wxDialog *) { return wxID_OK; });
}

// OK is pressed through the dialog's own button handler so it reads its controls; the hook then
// returns wxID_OK itself.
void DialogAnswers::loadDialog(std::function<void(wxDialog *)> edit) {
  push([edit](wxDialog *dialog) {
    EXPECT_TRUE(dynamic_cast<KerfoLoadNCInfoClass *>(dialog)) << "not the load dialog";
    if (edit) edit(dialog);
    wxCommandEvent press(wxEVT_BUTTON, KERFO_ID_DIALOG_OK);
    press.SetEventObject(dialog->FindWindow(KERFO_ID_DIALOG_OK));
    dialog->ProcessWindowEvent(press);
    return wxID_OK;
  });
}

// The path is set before OK is returned, so the caller's GetPath() reads it.
void DialogAnswers::file(const std::string &path) {
  push([path](wxDialog *dialog) {
    auto *files = dynamic_cast<wxFileDialog *>(dialog);
    EXPECT_TRUE(files) << "not a file dialog";
    if (files) files->SetPath(KerfoToWx(path));
    return wxID_OK;
  });
}

// After Save is clicked, the answer depends on the dialog's problem(): empty gives OK, anything
// else gives Cancel.
void DialogAnswers::stockExport(std::function<void(KerfoStockExportDialog *)> edit) {
  push([edit](wxDialog *dialog) {
    auto *stock = dynamic_cast<KerfoStockExportDialog *>(dialog);
    EXPECT_TRUE(stock) << "not the stock export dialog";
    if (!stock) return wxID_CANCEL;
    if (edit) edit(stock);
    Click(stock->FindWindow(wxID_OK));
    return stock->problem().empty() ? wxID_OK : wxID_CANCEL;
  });
}

namespace {

// Sets the colour shown by the toolkit's native colour dialog `widget` (a colour
// selection dialog or a colour chooser), looked up at run time: the toolkit's own
// headers are not part of the build.
bool SetNativeColour(void *widget, const wxColour &colour) {
  using GetType = unsigned long (*)();
  using IsA = int (*)(void *instance, unsigned long type);
  using GetSelection = void *(*)(void *dialog);
  using SetRgba = void (*)(void *widget, const double rgba[4]);
  // RTLD_DEFAULT searches the symbols already loaded in the process; any missing symbol is null
  // and its route is skipped.
  auto find = [](const char *name) { return dlsym(RTLD_DEFAULT, name); };
  auto isA = reinterpret_cast<IsA>(find("g_type_check_instance_is_a"));
  if (!widget || !isA) return false;
  // Channels are scaled to 0..1 with opaque alpha; for example, 255 gives 1.0 and 128 gives about
  // 0.502.
  const double rgba[4] = {colour.Red() / 255.0, colour.Green() / 255.0, colour.Blue() / 255.0, 1.0};
  auto selectionType = reinterpret_cast<GetType>(find("gtk_color_selection_dialog_get_type"));
  auto selectionOf = reinterpret_cast<GetSelection>(find("gtk_color_selection_dialog_get_color_selection"));
  auto setSelection = reinterpret_cast<SetRgba>(find("gtk_color_selection_set_current_rgba"));
  // The selection-dialog type is tried first, then the chooser; false when neither matches or its
  // functions are absent.
  if (selectionType && selectionOf && setSelection && isA(widget, selectionType())) {
    setSelection(selectionOf(widget), rgba);
    return true;
  }
  auto chooserType = reinterpret_cast<GetType>(find("gtk_color_chooser_get_type"));
  auto setChooser = reinterpret_cast<SetRgba>(find("gtk_color_chooser_set_rgba"));
  if (chooserType && setChooser && isA(widget, chooserType())) {
    setChooser(widget, rgba);
    return true;
  }
  return false;
}

} // namespace

void DialogAnswers::colour(std::function<void(const wxColourData &)> look, const wxColour &chosen) {
  push([look, chosen](wxDialog *dialog) {
    auto *colours = dynamic_cast<wxColourDialog *>(dialog);
    EXPECT_TRUE(colours) << "not a colour dialog";
    if (!colours) return wxID_CANCEL;
    if (look) look(colours->GetColourData());
    // The chosen colour goes into the toolkit's data as well as into the native widget below.
    colours->GetColourData().SetColour(chosen);
    // The native dialog hands back the colour of its own widget when it is confirmed,
    // so that widget is set too.
    EXPECT_TRUE(SetNativeColour(colours->GetHandle(), chosen)) << "the colour widget was not set";
    return wxID_OK;
  });
}

// Relative names such as "part.nc" resolve in the temporary folder; settings are reset so no test
// inherits another's.
AppFixture::AppFixture() {
  oldDir_ = std::filesystem::current_path().string();
  std::filesystem::current_path(dir.path());
  TheProgramSettings() = ProgramSettings{};
}

// The frame is destroyed and pumped while still inside the temporary folder; only then is the old
// folder restored.
AppFixture::~AppFixture() {
  if (frame) {
    frame->Destroy();
    pump();
  }
  std::filesystem::current_path(oldDir_);
}

// "kerfo" stands as the program name before the arguments; the executable path points into the
// temporary folder, and one pump lets start-up events run.
KerfoMainFrame *AppFixture::start(const std::vector<std::string> &args) {
  std::vector<std::string> all{"kerfo"};
  all.insert(all.end(), args.begin(), args.end());
  KerfoStartOptions options;
  options.executablePath = dir.file("kerfo");
  options.splash = false;
  frame = KerfoStartUp(all, options);
  pump();
  return frame;
}

// The settings file is named after the program, part_kerfo.cfg; the load-dialog answer is queued
// before start so it is ready when the dialog opens.
KerfoSimulationClass *AppFixture::startWith(const std::string &program, const std::string &settings) {
  WriteFile(dir.file("part.nc"), program);
  if (!settings.empty()) WriteFile(dir.file("part_kerfo.cfg"), settings);
  dialogs.loadDialog();
  start({"part.nc"});
  return frame ? frame->CurrentPage : nullptr;
}

// Zigzag: odd k goes to X50, even k to X0, and Y steps by 1, so k=1 gives "G1 X50 Y1" and k=2
// gives "G1 X0 Y2".
std::string LongProgram() {
  std::string text = "G21 G90\nG0 X0 Y0 Z5\nG1 Z0 F100\nG1 Z-1\n";
  for (int k = 1; k <= 200; ++k)
    text += "G1 X" + std::to_string(k % 2 ? 50 : 0) + " Y" + std::to_string(k) + "\n";
  return text + "G0 Z5\nM2\n";
}

namespace {

// One colour channel of an X pixel, scaled to 0..255.
unsigned char Channel(unsigned long pixel, unsigned long mask) {
  // A zero mask returns 0 before ctz, which is undefined for zero.
  if (!mask) return 0;
  // With mask 0xF800, shift is 11 and top is 31; a field value of 16 gives 16*255/31 = 131, and 31
  // gives 255.
  const int shift = __builtin_ctzl(mask);
  const unsigned long top = mask >> shift;
  return static_cast<unsigned char>(((pixel & mask) >> shift) * 255 / top);
}

} // namespace

// The event object is the button, and ProcessWindowEvent lets the command event reach the handlers
// of its parents.
void Click(wxWindow *button) {
  wxCommandEvent event(wxEVT_BUTTON, button->GetId());
  event.SetEventObject(button);
  button->ProcessWindowEvent(event);
}

// SetValue sends no event, so one is built by hand, with SetInt carrying the new state.
void Check(wxCheckBox *box, bool on) {
  box->SetValue(on);
  wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
  event.SetInt(on);
  event.SetEventObject(box);
  box->ProcessWindowEvent(event);
}

// ASSERT_NE in a void function returns early when the label is missing, so nothing is selected.
void Choose(wxComboBox *combo, const std::string &label) {
  const int n = combo->FindString(KerfoToWx(label));
  ASSERT_NE(n, wxNOT_FOUND) << label;
  combo->SetSelection(n);
  wxCommandEvent event(wxEVT_COMBOBOX, combo->GetId());
  event.SetInt(n);
  event.SetString(KerfoToWx(label));
  event.SetEventObject(combo);
  combo->ProcessWindowEvent(event);
}

// Each round pumps and then sleeps 10 ms; the default 5 rounds take at least 50 ms.
void Settle(AppFixture &app, int rounds) {
  for (int k = 0; k < rounds; ++k) {
    app.pump();
    wxMilliSleep(10);
  }
}

// A temporary paint handler marks the first paint; Skip lets the dialog's own painting run too. It
// waits up to 10 s, then settles for 20 rounds.
void ToFront(AppFixture &app, wxDialog *dialog) {
  dialog->Move(0, 0);
  dialog->Raise();
  bool painted = false;
  auto onPaint = [&painted](wxPaintEvent &event) {
    painted = true;
    event.Skip();
  };
  dialog->Bind(wxEVT_PAINT, onPaint);
  dialog->Refresh();
  EXPECT_TRUE(app.runUntil([&] { return painted; }, 10)) << KerfoFromWx(dialog->GetTitle());
  dialog->Unbind(wxEVT_PAINT, onPaint);
  Settle(app, 20);
}

bool SaveWindowPicture(wxWindow *window, const std::string &path) {
  if (!window || !window->IsShownOnScreen()) return false;
  // The display's own pixels of the window's rectangle (read from the root window, so
  // whatever is in front shows as the user would see it), through a connection of our
  // own so the toolkit's drawing state is not involved.
  const wxRect r = window->GetScreenRect();
  // A private X connection reads the root window, so windows in front show as they would to the
  // user; XSync first flushes pending drawing requests.
  Display *display = XOpenDisplay(nullptr);
  if (!display) return false;
  XSync(display, False);
  XImage *shot = XGetImage(display, DefaultRootWindow(display), r.x, r.y, static_cast<unsigned>(r.width),
                           static_cast<unsigned>(r.height), AllPlanes, ZPixmap);
  bool saved = false;
  if (shot) {
    wxImage image(r.width, r.height);
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; ++x) {
        const unsigned long p = XGetPixel(shot, x, y);
        // Each pixel's channels are unpacked through the image's own masks, whatever the display's
        // pixel layout.
        image.SetRGB(x, y, Channel(p, shot->red_mask), Channel(p, shot->green_mask),
                     Channel(p, shot->blue_mask));
      }
    XDestroyImage(shot);
    // The PNG handler is added only once per program.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    saved = image.SaveFile(KerfoToWx(path), wxBITMAP_TYPE_PNG);
  }
  XCloseDisplay(display);
  return saved;
}

// KERFO_BINARY_DIR is fixed when the tests are built; create_directories does nothing when the
// folder exists.
std::string ScreenshotFolder() {
  const std::string folder = std::string(KERFO_BINARY_DIR) + "/app_screenshots";
  std::filesystem::create_directories(folder);
  return folder;
}

// Posted events first, then yield for native and paint events, then one idle round.
void AppFixture::pump() {
  wxTheApp->ProcessPendingEvents();
  wxYield();
  wxTheApp->ProcessIdle();
}

// The condition is checked before the clock, so a condition that already holds returns true at
// once; false means only a timeout.
bool AppFixture::runUntil(const std::function<bool()> &done, double seconds) {
  const wxLongLong end = wxGetLocalTimeMillis() + static_cast<long>(seconds * 1000);
  while (!done()) {
    if (wxGetLocalTimeMillis() > end) return false;
    pump();
  }
  return true;
}

// The menu event goes straight to the frame, then a pump runs whatever it posted.
void AppFixture::command(int id) {
  wxCommandEvent event(wxEVT_MENU, id);
  event.SetEventObject(frame);
  frame->ProcessWindowEvent(event);
  pump();
}

std::string AppFixture::log() const { return frame ? KerfoFromWx(frame->messages()->GetValue()) : ""; }

// Only the frame's own destroy event counts; frame is cleared on success so the destructor does
// not destroy it again.
bool AppFixture::exit() {
  if (!frame) return true;
  bool gone = false;
  frame->Bind(wxEVT_DESTROY, [&gone, this](wxWindowDestroyEvent &e) {
    if (e.GetEventObject() == frame) gone = true;
    e.Skip();
  });
  command(KERFO_ID_EXIT);
  runUntil([&] { return gone; }, 10);
  if (gone) frame = nullptr;
  return gone;
}

// overwrite_existing lets a test copy over a name that is already there; returns the destination
// path.
std::string AppFixture::copyFile(const std::string &source, const std::string &name) {
  const std::string to = dir.file(name);
  std::filesystem::copy_file(source, to, std::filesystem::copy_options::overwrite_existing);
  return to;
}

} // namespace kerfo_test
