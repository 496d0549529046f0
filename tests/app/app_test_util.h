// The desktop program in a test: the toolkit started once for the test program, the
// start-up sequence run in a fresh folder, modal dialogs answered by the test, events
// and idle steps pumped until a condition holds.
#pragma once

#include "app/kerfo_app.h"
#include "app/main_frame.h"
#include "test_util.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>
#include <wx/modalhook.h>

class wxCheckBox;
class wxColour;
class wxColourData;
class wxComboBox;
class wxDialog;
class wxWindow;
class KerfoSimulationClass;
class KerfoStockExportDialog;

namespace kerfo_test {

// Answers every modal dialog with the next queued answer; a dialog nobody expected
// fails the test and is cancelled, so a test never hangs on one.
class DialogAnswers : public wxModalDialogHook {
public:
  using Answer = std::function<int(wxDialog *)>;
  DialogAnswers();
  ~DialogAnswers() override;
  void push(Answer answer) { answers_.push_back(std::move(answer)); }
  // Common answers.
  void yes();
  void no();
  void cancel();
  void ok();
  // The load set-up dialog: `edit` may change its controls (through their events)
  // before "OK" is pressed.
  void loadDialog(std::function<void(wxDialog *)> edit = {});
  // A file dialog answered with `path`.
  void file(const std::string &path);
  // File > Export Stock's dialog: `edit` may set its controls (as a user would), then
  // Save is pressed. The answer is OK when the dialog took it, else Cancel (as a user
  // would after reading why; the dialog's problem() tells).
  void stockExport(std::function<void(KerfoStockExportDialog *)> edit = {});
  // A colour dialog: `look` sees what it offers, then `chosen` is confirmed.
  void colour(std::function<void(const wxColourData &)> look, const wxColour &chosen);
  size_t pending() const { return answers_.size(); }
  // "title: message" of every dialog shown, in order.
  std::vector<std::string> shown;

protected:
  int Enter(wxDialog *dialog) override;
  void Exit(wxDialog *dialog) override {}

private:
  std::deque<Answer> answers_;
};

// One running desktop program in a fresh folder (the current folder while it lives).
class AppFixture {
public:
  AppFixture();
  ~AppFixture();
  // Runs the start-up sequence with these arguments (after the program name).
  KerfoMainFrame *start(const std::vector<std::string> &args = {});
  // Writes `program` to part.nc (and `settings` to its settings file when given), starts
  // with it (the load dialog confirmed unchanged) and returns its page.
  KerfoSimulationClass *startWith(const std::string &program, const std::string &settings = "");
  KerfoMainFrame *frame = nullptr;
  DialogAnswers dialogs;
  TempDir dir;

  // Processes pending events, paints and one round of idle events.
  void pump();
  // Pumps until `done` holds or `seconds` pass; returns done().
  bool runUntil(const std::function<bool()> &done, double seconds = 60);
  // Sends a menu or tool-bar command to the frame.
  void command(int id);
  // The text of the message log.
  std::string log() const;
  // Closes the frame (File > Exit) and waits for it to go; false when it stayed.
  bool exit();
  // A copy of a corpus or fixture file in the test's folder.
  std::string copyFile(const std::string &source, const std::string &name);

private:
  std::string oldDir_;
};

// A short NC program that cuts a slot (millimetres).
extern const char *const kSlotProgram;
// A program long enough that a run does not end while a test looks at it (200 passes
// along x, millimetres).
std::string LongProgram();

// Driving a dialog's widgets: each sets the control as a user would and delivers the
// event the toolkit sends for it.
void Click(wxWindow *button);
void Check(wxCheckBox *box, bool on);
// Chooses the entry `label` of a read-only combo box (a failure when it has none).
void Choose(wxComboBox *combo, const std::string &label);

// Lets the display server show what was drawn (pumps and short sleeps).
void Settle(AppFixture &app, int rounds = 5);
// The dialog at the screen's corner in front of the main window, painted.
void ToFront(AppFixture &app, wxDialog *dialog);

// Saves what the screen shows of `window` (its frame rectangle) as a PNG file; false
// when it cannot be read or written.
bool SaveWindowPicture(wxWindow *window, const std::string &path);
// The folder where tests put their pictures (created on demand): <build>/app_screenshots.
std::string ScreenshotFolder();

} // namespace kerfo_test
