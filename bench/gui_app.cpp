// The desktop program's responsiveness, under a real (virtual) display:
//  1. start-up to the first painted frame of the viewer, without the splash picture:
//     the start-up sequence with no files, then the event loop until the canvas has
//     painted once (median of five starts);
//  2. loading a 100,000-line NC program (the parse-speed raster of gen_inputs.py cut to
//     100,000 lines) through LoadNCFile: the whole load, how often the line counter
//     was shown and how many frames the window painted meanwhile, and the parse alone
//     through the same core loader without a window for comparison.
//
// Run: xvfb-run -a -s "-screen 0 1280x1024x24" build/bin/bench_gui_app
#include "app/display.h"
#include "app/kerfo_app.h"
#include "app/main_frame.h"
#include "bench/bench_util.h"
#include "kernel/log.h"
#include "sim/gui/load_nc_info.h"
#include "sim/gui/simulation_page_wx.h"
#include "sim/simulation_page.h"

#include <cstdio>
#include <filesystem>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/modalhook.h>
#include <wx/time.h>

using kerfo_bench::Median;
using kerfo_bench::Seconds;

class BenchApp : public wxApp {
public:
  bool OnInit() override { return true; }
};

namespace {

// The load set-up dialog is confirmed as it stands.
class ConfirmDialogs : public wxModalDialogHook {
protected:
  int Enter(wxDialog *dialog) override {
    if (dynamic_cast<KerfoLoadNCInfoClass *>(dialog)) return wxID_OK;
    return wxID_CANCEL;
  }
  void Exit(wxDialog *) override {}
};

void Pump() {
  wxTheApp->ProcessPendingEvents();
  wxYield();
  wxTheApp->ProcessIdle();
}

int g_frames = 0;

} // namespace

wxIMPLEMENT_APP_NO_MAIN(BenchApp);

int main(int argc, char **argv) {
  wxApp::SetInstance(new BenchApp);
  if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
    fprintf(stderr, "bench_gui_app: no display (run it under xvfb-run)\n");
    return 1;
  }
  wxGUIEventLoop loop;
  wxEventLoopBase::SetActive(&loop);
  ConfirmDialogs confirm;
  confirm.Register();
  DisplayFrameHook() = [] { ++g_frames; };

  const std::string dir = (std::filesystem::temp_directory_path() / "kerfo_bench_gui").string();
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  KerfoStartOptions options;
  options.executablePath = dir + "/kerfo";
  options.splash = false;

  // 1. Start-up to the first painted frame.
  std::vector<double> starts;
  for (int rep = 0; rep < 5; ++rep) {
    g_frames = 0;
    KerfoMainFrame *frame = nullptr;
    const double seconds = Seconds([&] {
      frame = KerfoStartUp({"kerfo"}, options);
      const wxLongLong end = wxGetLocalTimeMillis() + 20000;
      while (g_frames == 0 && wxGetLocalTimeMillis() < end) Pump();
    });
    if (g_frames == 0) fprintf(stderr, "no frame was painted within 20 s\n");
    starts.push_back(seconds);
    frame->Destroy();
    Pump();
  }
  printf("start-up to the first painted frame (no splash): median %.3f s (of %zu: min %.3f, max %.3f)\n",
         Median(starts), starts.size(), *std::min_element(starts.begin(), starts.end()),
         *std::max_element(starts.begin(), starts.end()));

  // 2. A 100,000-line program.
  const std::string path = dir + "/lines100k.nc";
  {
    FILE *fp = fopen(path.c_str(), "w");
    const std::string text = kerfo_bench::GenerateBigG1(100000 - 4);
    fwrite(text.data(), 1, text.size(), fp);
    fclose(fp);
  }
  KerfoMainFrame *frame = KerfoStartUp({"kerfo"}, options);
  for (int k = 0; k < 20; ++k) Pump();
  int progressShown = 0;
  wxLongLong lastProgress = 0;
  frame->loadProgressHook = [&](int) {
    ++progressShown;
    lastProgress = wxGetUTCTimeUSec();
  };
  g_frames = 0;
  bool loaded = false;
  const wxLongLong loadStart = wxGetUTCTimeUSec();
  const double load = Seconds([&] { loaded = frame->LoadNCFile(path); });
  const double reading = (lastProgress - loadStart).ToDouble() / 1e6;
  const int framesDuringLoad = g_frames;
  const int lines = frame->CurrentPage ? frame->CurrentPage->numberOfLines : 0;
  printf(
      "LoadNCFile of %d lines: %.3f s (%s); line counter shown %d times, %d frames painted during the load\n",
      lines, load, loaded ? "loaded" : "FAILED", progressShown, framesDuringLoad);
  printf("  of which reading with the repaints up to the last line counter %.3f s, the rest (tool path, "
         "filling the text control, activation) %.3f s\n",
         reading, load - reading);
  frame->Destroy();
  Pump();

  // The same file through the core loader alone (no window, no text control).
  SetLogSink([](int, const char *, void *) {}, nullptr);
  std::vector<double> parses;
  for (int rep = 0; rep < 3; ++rep) {
    SimulationPageCore page(path, PageStartup{}, false);
    std::string text;
    parses.push_back(Seconds([&] { page.loadProgram(nullptr, &text); }));
  }
  SetLogSink(nullptr, nullptr);
  printf("the core loader alone (parse, tool path, numbered text): median %.3f s\n", Median(parses));

  confirm.Unregister();
  wxEventLoopBase::SetActive(nullptr);
  wxEntryCleanup();
  return 0;
}
