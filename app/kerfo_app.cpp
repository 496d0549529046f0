#include "app/kerfo_app.h"

#include "app/artwork.h"
#include "app/core/build_info.h"
#include "app/core/command_line.h"
#include "app/core/settings_instance.h"
#include "app/main_frame.h"
#include "app/parameter_dialogs.h"
#include "kernel/config.h"
#include "kernel/geom_ops.h"
#include "kernel/log.h"
#include "nc/nc_toolpath.h"
#include "sim/gui/simulation_page_wx.h"
#include "sim/gui/wx_text.h"
#include "view/core_scene_page.h"

#include <wx/aui/auibook.h>
#include <wx/filename.h>
#include <wx/splash.h>
#include <wx/stdpaths.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

std::vector<std::string> g_rawArguments;

// The messages of the start-up before the main window's log exists: kept for the log,
// where they are shown once it exists; warnings and errors also go to the standard
// error stream at once (something is wrong). A start without problems prints nothing.
class EarlyMessages {
public:
  EarlyMessages() {
    if (!HasLogSink()) {
      SetLogSink(Keep, this);
      installed_ = true;
    }
  }
  ~EarlyMessages() { stop(); }
  // Back to the sink in force before (the log window's once the frame made it).
  void stop() {
    if (installed_ && !logShown_) SetLogSink(nullptr, nullptr);
    installed_ = false;
  }
  // The frame's log is the sink now: the kept messages go there.
  void showInLog() {
    installed_ = false;
    logShown_ = true;
    for (const auto &[level, text] : held_) LogMessage(level, "%s", text.c_str());
    held_.clear();
  }

private:
  static void Keep(int level, const char *text, void *user) {
    static_cast<EarlyMessages *>(user)->held_.emplace_back(level, text);
    if (level != LOG_INFO) {
      std::fputs(text, stderr);
      std::fflush(stderr);
    }
  }
  std::vector<std::pair<int, std::string>> held_;
  bool installed_ = false, logShown_ = false;
};

// The start-up geometry files of the settings (-t, -s, -p) for the current page.
void LoadStartupGeometry(KerfoMainFrame *frame, const ProgramSettings &settings) {
  KerfoSimulationClass *page = frame->CurrentPage;
  if (!page) return;
  if (!settings.ToolGeometry.empty()) {
    if (GeomObject *objects = frame->ReadGeometry(settings.ToolGeometry))
      page->setGeneralTool(page->settings.ToolIdx, AdoptGeomObject(objects));
  }
  if (!settings.StockGeometry.empty()) {
    if (GeomObject *objects = frame->ReadGeometry(settings.StockGeometry)) {
      GeomObjectRef stock = AdoptGeomObject(objects);
      GeomBBox box;
      if (ObjectChainBBox(stock.get(), &box)) {
        for (int k = 0; k < 3; ++k) {
          page->settings.bboxMin[k] = box.min[k];
          page->settings.bboxMax[k] = box.max[k];
        }
        page->rebuildBBoxFrame();
      }
      page->stockGeometry = std::move(stock);
    }
  }
  if (!settings.PartGeometry.empty()) {
    if (GeomObject *objects = frame->ReadGeometry(settings.PartGeometry))
      page->setPartGeometry(AdoptGeomObject(objects));
  }
}

} // namespace

void KerfoSetRawArguments(int argc, char **argv) { g_rawArguments.assign(argv, argv + argc); }

KerfoMainFrame *KerfoStartUp(const std::vector<std::string> &arguments, const KerfoStartOptions &options) {
  // 1. The arguments as C strings.
  std::vector<const char *> argv;
  for (const std::string &a : arguments) argv.push_back(a.c_str());
  if (argv.empty()) argv.push_back("kerfo");

  // 2. The splash picture.
  if (options.splash) {
    new wxSplashScreen(SplashPicture(), wxSPLASH_CENTRE_ON_SCREEN | wxSPLASH_TIMEOUT, 2000, nullptr, wxID_ANY,
                       wxDefaultPosition, wxDefaultSize, wxSIMPLE_BORDER | wxSTAY_ON_TOP);
    wxYield();
  }
  NCInstallFileReader();
  InstallViewerSimDisplay();
  InstallParameterDialogs();

  // 3.-6. Start-up values, the program configuration file, the command line.
  EarlyMessages early;
  ProgramSettings &settings = TheProgramSettings();
  SetStartupValues(settings.display);
  const std::string executable = options.executablePath.empty()
                                     ? KerfoFromWx(wxStandardPaths::Get().GetExecutablePath())
                                     : options.executablePath;
  // Without a configuration file (a first start) the built-in settings are used: nothing
  // is wrong.
  if (std::optional<std::string> found = ConfigLocate(executable)) {
    if (ReadProgramConfig(*found, settings))
      LogMessage(LOG_INFO, "Loaded config file for \"%s\".\n", executable.c_str());
    else
      LogMessage(LOG_ERROR, "Failed to load config file for \"%s\".\n", executable.c_str());
  } else {
    LogMessage(LOG_INFO, "No config file for \"%s\": the built-in settings are used.\n", executable.c_str());
  }
  ProgramCommandLine cl;
  std::string offending;
  const int error =
      ParseProgramCommandLine(static_cast<int>(argv.size()), argv.data(), settings, cl, &offending);
  if (error != 0) LogCommandLineError(error, offending);
  DeriveDisplaySettings(settings, cl);

  // 7. The GUI configuration file, made absolute now: the file dialogs change the
  // current folder later.
  wxFileName guiConfig(KerfoToWx(SubstituteUserName(settings.KerfoGuiCfg)));
  guiConfig.MakeAbsolute();

  // 8.-9. The main frame and the welcome text, then what the start-up said so far.
  early.stop();
  auto *frame = new KerfoMainFrame("Kerfo", wxSize(800, 800), KerfoFromWx(guiConfig.GetFullPath()));
  LogMessage(LOG_INFO, "Welcome to Kerfo Ver. %s\nCopyright (C) The Kerfo developers\n\n",
             KerfoVersionLine().c_str());
  early.showInLog();
  frame->Show();

  // 10. The first NC file, else the start-up page.
  bool loaded = true;
  if (!settings.NCFileName.empty()) loaded = frame->LoadNCFile(settings.NCFileName);
  if (!frame->CurrentPage) frame->AddPlaceholderPage();

  // 11.-13. Tool, stock and part geometry.
  LoadStartupGeometry(frame, settings);

  // 14. The files named on the command line, by extension.
  loaded = frame->LoadFilesByExtension(cl.files, false) && loaded;

  // 15.-16. Window placement, layout and recent files; the current page. A file that
  // could not be loaded leaves the log in view: it says why.
  frame->LoadGuiConfig();
  if (frame->CurrentPage) frame->CurrentPage->ActivatePage(false);
  if (!loaded) frame->notebook()->SetSelection(0);
  frame->Refresh();
  return frame;
}

bool KerfoApp::OnInit() {
  std::vector<std::string> arguments = g_rawArguments;
  if (arguments.empty())
    for (int k = 0; k < argc; ++k) arguments.push_back(KerfoFromWx(argv[k]));
  KerfoStartUp(arguments);
  return true;
}
