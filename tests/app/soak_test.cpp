// A soak run of the desktop program: ten files of the real G-code corpus loaded, cut to
// the end and closed one after another, three times, in one run of the program. Nothing may go
// wrong and the heap in use must not grow from round to round (the page releases
// everything).
#include "app/core/control_ids.h"
#include "app_test_util.h"
#include "kernel/attributes.h"
#include "kernel/geom_object.h"
#include "kernel/record_pool.h"
#include "nc/program.h"
#include "sim/gui/simulation_page_wx.h"
#include "sim/gui/wx_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <malloc.h>
#include <wx/aui/auibook.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>

using namespace kerfo_test;

namespace {

// The kernel's pools keep released records for the next use (never returned to the
// heap): records in use show a leak, free ones only the largest use so far.
struct PoolFigures {
  long inUse = 0;       // kernel records taken and not given back
  size_t freeBytes = 0; // bytes of records on the pools' free lists
};

PoolFigures KernelPools() {
  const size_t sizes[] = {sizeof(GeomObject), sizeof(GeomPolygon), sizeof(GeomVertex), sizeof(Attribute)};
  PoolFigures f;
  for (int k : {POOL_OBJECTS, POOL_POLYGONS, POOL_VERTICES, POOL_ATTRIBUTES}) {
    const RecordPoolStats s = KernelPoolStats(k);
    f.inUse += s.records - s.free;
    f.freeBytes += static_cast<size_t>(s.free) * sizes[k];
  }
  return f;
}

// Bytes the allocator has handed out and not got back, less the pools' free records.
size_t HeapInUse() {
  malloc_trim(0);
  return mallinfo2().uordblks - KernelPools().freeBytes;
}

// Ten files of the corpus from different sources, small to mid-sized; the one with the
// largest stock first, since the graphics driver keeps buffers as large as the largest
// stock it has drawn.
const char *const kSoakFiles[] = {
    "ledfloor_1121_btn8copies_20bit.nc",
    "camotics_heart.ngc",
    "ugs_headrough.nc",
    "camotics_wave.gcode",
    "linuxcnc_Pasta.ngc",
    "ugs_arc_rword_test.gcode",
    "camotics_tiny_cat_outline.ngc",
    "pycut_g2.gcode",
    "printhor_example3.gcode",
    "linuxcnc_cds.ngc",
};

// Steps of one run (the step is the path's length over this) and the stock's cells
// along its longer side: every step repaints the stock in software under Xvfb.
constexpr double kStepsPerFile = 200;
constexpr int kResolution = 400;

} // namespace

TEST(Soak, TenCorpusFilesLoadRunAndCloseWithoutGrowth) {
  AppFixture app;
  // A first page that stays, so every corpus page can be closed.
  WriteFile(app.dir.file("keep.nc"), kSlotProgram);
  app.dialogs.loadDialog();
  app.start({"keep.nc"});
  ASSERT_TRUE(app.frame && app.frame->CurrentPage);
  wxAuiNotebook *book = app.frame->notebook();
  const size_t pagesAtStart = book->GetPageCount();

  // Three times through the files: each file's heap after its third round is compared
  // with after its second, when the same files had been drawn before it (the driver's
  // buffers stay as large as the largest stock drawn, so the heap varies by megabytes
  // from file to file, and the driver's caches may grow once by tens of megabytes after
  // the first round; neither changes from the second round to the third).
  std::vector<size_t> heap;
  std::vector<long> records;
  const size_t files = std::size(kSoakFiles);
  for (size_t run = 0; run < 3 * files; ++run) {
    const char *name = kSoakFiles[run % files];
    SCOPED_TRACE(name);
    const std::string path = app.copyFile(DataPath(std::string("gcode/") + name), name);
    app.dialogs.file(path);
    app.dialogs.loadDialog();
    app.command(KERFO_ID_LOAD_NC);
    ASSERT_EQ(book->GetPageCount(), pagesAtStart + 1) << app.log();
    KerfoSimulationClass *page = app.frame->CurrentPage;
    ASSERT_TRUE(page && page->program) << app.log();
    EXPECT_EQ(page->baseName(), name);

    // Cut the whole program in a fixed number of steps.
    const double length = page->cursor.totalLength();
    page->settings.NCZBuffer = true;
    page->settings.resolution = kResolution;
    page->settings.SimMode = SIM_FIXED_STEP;
    page->settings.step = std::max(length / kStepsPerFile, 0.01);
    page->stepFromSettings = true;
    app.command(KERFO_ID_RUN_FORWARD);
    ASSERT_TRUE(app.runUntil([&] { return page->runState == SIM_STOPPED; }, 600)) << name;
    EXPECT_TRUE(page->engine.grid()) << "the stock was cut";
    // The tool bar shows where the run ended: the last move's line and its text.
    ASSERT_TRUE(page->currentMoveRecord());
    EXPECT_EQ(page->currentLine, page->program->mainLine(page->program->moves.back()) + 1);
    EXPECT_EQ(app.frame->lineSpin()->GetValue(), page->currentLine);
    EXPECT_EQ(KerfoFromWx(app.frame->lineText()->GetValue()), page->currentMotionText());
    EXPECT_FALSE(page->currentMotionText().empty());

    // No error message (the run's closing line counts them: it is left out).
    std::string log = app.log();
    for (size_t at; (at = log.find("\nFinished: ")) != std::string::npos;)
      log.erase(at + 1, log.find('\n', at + 1) - at);
    EXPECT_EQ(log.find("rror"), std::string::npos) << log;

    app.command(KERFO_ID_CLOSE_NC); // nothing unsaved: closed without a question
    ASSERT_EQ(book->GetPageCount(), pagesAtStart);
    // The page left showing draws once more, so that what its display keeps (its tool
    // path's lines, rebuilt at a paint) is the same at every measurement.
    for (int k = 0; k < 5; ++k) app.pump();
    app.frame->Refresh();
    app.frame->Update();
    for (int k = 0; k < 5; ++k) app.pump();
    heap.push_back(HeapInUse());
    records.push_back(KernelPools().inUse);
    printf("[ soak ] %-36s after close: heap in use %zu bytes (pools' free records excluded), kernel records "
           "in use %ld\n",
           name, heap.back(), records.back());
  }
  EXPECT_EQ(app.dialogs.pending(), 0u);
  EXPECT_TRUE(app.exit());

  // The first two rounds warm up caches (fonts, GL state) and the driver's buffers. In
  // the third the heap must not grow: after the last file, and after most files (one
  // file's figure may catch a buffer the driver has not given back yet).
  std::vector<long long> growth;
  for (size_t k = 0; k < files; ++k)
    growth.push_back(static_cast<long long>(heap[2 * files + k]) - static_cast<long long>(heap[files + k]));
  printf("[ soak ] heap after the third round less after the second, file by file:");
  for (long long g : growth) printf(" %lld", g);
  printf(" bytes\n");
  EXPECT_LT(growth.back(), 4ll << 20) << "the heap grows with every round";
  std::vector<long long> sorted = growth;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_LT(sorted[files / 2], 4ll << 20) << "the heap grows with every round";
  // Every page gives back every kernel record it took: no more are in use after any
  // later file than after the first ones.
  const long warmRecords = *std::max_element(records.begin(), records.begin() + 3);
  for (size_t k = 3; k < records.size(); ++k) EXPECT_LE(records[k], warmRecords) << "after file " << k + 1;
}
