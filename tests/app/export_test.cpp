// File > Export Stock and File > Export Tool path through their dialogs, after a real
// program was simulated to its end: the stock read back from the files (a closed solid
// with the height field's volume, binary STL's exact size, a decimated mesh within its
// tolerance), the tool path in every format its dialog offers; pictures of the simulated
// program and of the export dialog in <build>/app_screenshots.
#include "app/core/control_ids.h"
#include "app/stock_export_dialog.h"
#include "app_test_util.h"
#include "kernel/data_file.h"
#include "kernel/geom_object.h"
#include "sim/gui/simulation_page_wx.h"
#include "sim/gui/wx_text.h"
#include "sim/stock_mesh.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/radiobox.h>
#include <wx/textctrl.h>

using namespace kerfo_test;

namespace {

// ---- STL files read back

struct StlFile {
  std::string header;                        // binary: the 80-byte header; ASCII: the "solid" line
  std::vector<std::array<float, 9>> corners; // per triangle three corners x, y, z
  uint32_t declared = 0;                     // binary: the triangle count in the file
};

StlFile ReadBinaryStl(const std::string &path) {
  StlFile stl;
  const std::string data = ReadFile(path);
  if (data.size() < 84) {
    ADD_FAILURE() << path << ": " << data.size() << " bytes, no STL header";
    return stl;
  }
  stl.header = data.substr(0, 80);
  memcpy(&stl.declared, data.data() + 80, 4);
  for (size_t at = 84; at + 50 <= data.size(); at += 50) {
    std::array<float, 9> t;
    memcpy(t.data(), data.data() + at + 12, 36);
    stl.corners.push_back(t);
  }
  return stl;
}

StlFile ReadAsciiStl(const std::string &path) {
  StlFile stl;
  std::istringstream in(ReadFile(path));
  std::getline(in, stl.header);
  std::array<float, 9> t;
  int k = 0;
  for (std::string word; in >> word;) {
    if (word != "vertex") continue;
    in >> t[3 * k] >> t[3 * k + 1] >> t[3 * k + 2];
    if (++k == 3) stl.corners.push_back(t), k = 0;
  }
  EXPECT_EQ(k, 0) << path << ": a triangle without its three corners";
  return stl;
}

// Every directed edge (between corners equal as floats) used once, and its reverse once:
// a closed surface, every edge shared by exactly two triangles, consistently oriented.
// Returns the number of edges that are not.
long BadEdges(const StlFile &stl) {
  std::map<std::array<float, 3>, uint32_t> ids;
  auto id = [&](const float *p) {
    return ids.emplace(std::array<float, 3>{p[0], p[1], p[2]}, static_cast<uint32_t>(ids.size()))
        .first->second;
  };
  std::map<std::pair<uint32_t, uint32_t>, int> directed;
  for (const auto &t : stl.corners) {
    const uint32_t v[3] = {id(&t[0]), id(&t[3]), id(&t[6])};
    for (int k = 0; k < 3; ++k) ++directed[{v[k], v[(k + 1) % 3]}];
  }
  long bad = 0;
  for (const auto &[edge, uses] : directed) {
    auto back = directed.find({edge.second, edge.first});
    bad += uses != 1 || back == directed.end() || back->second != 1;
  }
  return bad;
}

// The volume the triangles enclose (divergence theorem), positive for outward normals.
double SignedVolume(const StlFile &stl) {
  if (stl.corners.empty()) return 0;
  const double o[3] = {stl.corners[0][0], stl.corners[0][1], stl.corners[0][2]};
  long double sum = 0;
  for (const auto &t : stl.corners) {
    double p[3][3];
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 3; ++j) p[k][j] = static_cast<double>(t[3 * k + j]) - o[j];
    sum += static_cast<long double>(p[0][0]) * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) -
           static_cast<long double>(p[0][1]) * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
           static_cast<long double>(p[0][2]) * (p[1][0] * p[2][1] - p[1][1] * p[2][0]);
  }
  return static_cast<double>(sum / 6);
}

// A node's height as the solid holds it: at the bottom when below it.
float SolidHeight(const kerfo::HeightFieldView &field, int c, int r) {
  const float bottom = static_cast<float>(field.bottomZ);
  const float z = field.row(r)[c];
  return z > bottom ? z : bottom;
}

// The height field's volume above its bottom, computed here from its nodes: two
// triangles per grid square, diagonal from (c, r) to (c + 1, r + 1).
double FieldVolume(const kerfo::HeightFieldView &field) {
  long double sum = 0;
  const float bottom = static_cast<float>(field.bottomZ);
  auto h = [&](int c, int r) { return static_cast<long double>(SolidHeight(field, c, r)) - bottom; };
  for (int r = 0; r + 1 < field.height; ++r)
    for (int c = 0; c + 1 < field.width; ++c)
      sum += 2 * h(c, r) + 2 * h(c + 1, r + 1) + h(c + 1, r) + h(c, r + 1);
  return static_cast<double>(sum * field.stepX * field.stepY / 6);
}

// Every node of the field under an upward-facing triangle, within `tolerance` of it
// (or, where none covers it, within `tolerance` of the bottom: the top's triangles on
// the bottom plane are left out). Returns the largest distance found.
double CheckTopWithin(const StlFile &stl, const kerfo::HeightFieldView &field, double tolerance) {
  std::vector<char> covered(static_cast<size_t>(field.width) * field.height, 0);
  double worst = 0;
  int reported = 0;
  for (const auto &t : stl.corners) {
    long c[3], r[3];
    for (int k = 0; k < 3; ++k) {
      c[k] = std::lround((t[3 * k] - field.originX) / field.stepX);
      r[k] = std::lround((t[3 * k + 1] - field.originY) / field.stepY);
    }
    const long area2 = (c[1] - c[0]) * (r[2] - r[0]) - (r[1] - r[0]) * (c[2] - c[0]);
    if (area2 <= 0) continue; // a wall (no area from above) or the bottom (clockwise from above)
    for (long rr = std::min({r[0], r[1], r[2]}); rr <= std::max({r[0], r[1], r[2]}); ++rr)
      for (long cc = std::min({c[0], c[1], c[2]}); cc <= std::max({c[0], c[1], c[2]}); ++cc) {
        long b[3];
        for (int k = 0; k < 3; ++k) {
          const int p = (k + 1) % 3, q = (k + 2) % 3;
          b[k] = (c[q] - c[p]) * (rr - r[p]) - (r[q] - r[p]) * (cc - c[p]);
        }
        if (b[0] < 0 || b[1] < 0 || b[2] < 0) continue;
        const double z = (b[0] * static_cast<double>(t[2]) + b[1] * static_cast<double>(t[5]) +
                          b[2] * static_cast<double>(t[8])) /
                         area2;
        const double error = std::fabs(z - SolidHeight(field, static_cast<int>(cc), static_cast<int>(rr)));
        worst = std::max(worst, error);
        if (error > tolerance * (1 + 1e-6) + 1e-6 && reported++ < 5)
          ADD_FAILURE() << "node " << cc << ", " << rr << " lies " << error << " from the mesh";
        covered[static_cast<size_t>(rr) * field.width + cc] = 1;
      }
  }
  long missing = 0;
  for (int r = 0; r < field.height; ++r)
    for (int c = 0; c < field.width; ++c)
      missing += !covered[static_cast<size_t>(r) * field.width + c] &&
                 SolidHeight(field, c, r) - static_cast<float>(field.bottomZ) > tolerance;
  EXPECT_EQ(missing, 0) << "nodes under no top triangle";
  return worst;
}

// ---- The dialogs

// Chooses the format whose label starts with `label`.
void ChooseFormat(KerfoStockExportDialog *dialog, const std::string &label) {
  wxRadioBox *box = dialog->formatBox();
  int found = wxNOT_FOUND;
  for (unsigned k = 0; k < box->GetCount(); ++k)
    if (KerfoFromWx(box->GetString(k)).rfind(label, 0) == 0) found = static_cast<int>(k);
  ASSERT_NE(found, wxNOT_FOUND) << label;
  box->SetSelection(found);
  wxCommandEvent event(wxEVT_RADIOBOX, box->GetId());
  event.SetInt(found);
  event.SetEventObject(box);
  box->ProcessWindowEvent(event);
}

void Decimate(KerfoStockExportDialog *dialog, const std::string &tolerance) {
  Check(dialog->decimateBox(), true);
  EXPECT_TRUE(dialog->toleranceField()->IsEnabled());
  dialog->toleranceField()->SetValue(KerfoToWx(tolerance));
}

// A file dialog answered with `path`; `wildcard` receives the filters it offered and
// `name` the name it offered first.
void FileDialog(AppFixture &app, const std::string &path, std::string *wildcard,
                std::string *name = nullptr) {
  app.dialogs.push([path, wildcard, name](wxDialog *dialog) {
    auto *files = dynamic_cast<wxFileDialog *>(dialog);
    EXPECT_TRUE(files) << "not a file dialog";
    if (!files) return wxID_CANCEL;
    if (wildcard) *wildcard = KerfoFromWx(files->GetWildcard());
    if (name) *name = KerfoFromWx(files->GetFilename());
    files->SetPath(KerfoToWx(path));
    return wxID_OK;
  });
}

// The file dialog filter's "description|pattern|..." as (description, pattern) pairs.
std::vector<std::pair<std::string, std::string>> Filters(const std::string &wildcard) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(wildcard);
  while (std::getline(in, part, '|')) parts.push_back(part);
  EXPECT_EQ(parts.size() % 2, 0u) << wildcard;
  std::vector<std::pair<std::string, std::string>> filters;
  for (size_t k = 0; k + 1 < parts.size(); k += 2) filters.emplace_back(parts[k], parts[k + 1]);
  return filters;
}

// The program of a heart cut into a block (CAMotics' example): loaded with the Z buffer
// on and simulated to its end in a few hundred steps; the window at the screen's corner.
KerfoSimulationClass *SimulateHeart(AppFixture &app) {
  app.copyFile(DataPath("gcode/camotics_heart.ngc"), "heart.ngc");
  WriteFile(app.dir.file("heart_kerfo.cfg"), "NCZBuffer TRUE\nNCZBufferRes 300\n");
  app.dialogs.loadDialog();
  app.start({"heart.ngc"});
  KerfoSimulationClass *page = app.frame->CurrentPage;
  if (!page || !page->program) return nullptr;
  app.frame->Move(0, 0);
  app.frame->SetSize(1000, 800);
  app.frame->Raise();
  page->settings.SimMode = SIM_FIXED_STEP;
  page->settings.step = std::max(page->cursor.totalLength() / 300, 0.01);
  page->stepFromSettings = true;
  app.command(KERFO_ID_RUN_FORWARD);
  if (!app.runUntil([&] { return page->runState == SIM_STOPPED; }, 600)) return nullptr;
  return page->engine.ready() ? page : nullptr;
}

} // namespace

// The stock of a real program, exported through the menu command and its dialogs: binary
// STL by default, a closed solid with the height field's volume; the decimated mesh much
// smaller and within its tolerance; ASCII STL and the text data format on request.
TEST(ExportStock, ARealProgramsStockAsAClosedSolid) {
  AppFixture app;
  KerfoSimulationClass *page = SimulateHeart(app);
  ASSERT_TRUE(page) << app.log();
  EXPECT_EQ(page->settings.Units, UNITS_MM);

  // Pictures of the simulated program.
  for (const auto &[id, picture] : {std::pair{KERFO_ID_ISOMETRIC_VIEW, "simulated_isometric.png"},
                                    std::pair{KERFO_ID_TOP_VIEW, "simulated_top.png"}}) {
    app.command(id);
    Settle(app, 30);
    EXPECT_TRUE(SaveWindowPicture(app.frame, ScreenshotFolder() + "/" + picture)) << picture;
  }

  const kerfo::HeightFieldView field = page->engine.view();
  const double fieldVolume = FieldVolume(field);
  ASSERT_GT(fieldVolume, 0);
  // What the height field holds, the engine and this test agree on.
  EXPECT_NEAR(page->gridVolume(), fieldVolume, 1e-6 * fieldVolume);

  // The default: binary STL, exact. The dialog as it first shows, in a picture; a name
  // typed without its extension gets it.
  app.dialogs.stockExport([&app](KerfoStockExportDialog *dialog) {
    EXPECT_EQ(dialog->formatBox()->GetSelection(), 0);
    EXPECT_TRUE(KerfoFromWx(dialog->formatBox()->GetString(0)).rfind("Binary STL", 0) == 0);
    EXPECT_FALSE(dialog->decimateBox()->GetValue());
    EXPECT_FALSE(dialog->toleranceField()->IsEnabled());
    EXPECT_EQ(KerfoFromWx(dialog->toleranceField()->GetValue()), "0.01");
    for (int id : {KERFO_ID_EXPORT_FORMAT, KERFO_ID_EXPORT_DECIMATE, KERFO_ID_EXPORT_TOLERANCE})
      EXPECT_TRUE(dialog->FindWindow(id) && dialog->FindWindow(id)->GetToolTip()) << id;
    dialog->Show();
    ToFront(app, dialog);
    EXPECT_TRUE(SaveWindowPicture(dialog, ScreenshotFolder() + "/export_stock_dialog.png"));
    const wxSize best = dialog->GetBestSize(), size = dialog->GetClientSize();
    EXPECT_GE(size.x, best.x);
    EXPECT_GE(size.y, best.y);
    dialog->Hide();
  });
  std::string wildcard, offered;
  FileDialog(app, app.dir.file("heart"), &wildcard, &offered);
  app.command(KERFO_ID_SAVE_ZBUFFER);
  EXPECT_EQ(app.dialogs.pending(), 0u);
  EXPECT_EQ(wildcard, "Binary STL files (*.stl)|*.stl;*.STL");
  EXPECT_EQ(offered, "heart.stl");
  const std::string exact = app.dir.file("heart.stl");
  ASSERT_TRUE(std::filesystem::exists(exact)) << app.log();
  const StlFile binary = ReadBinaryStl(exact);
  EXPECT_EQ(binary.header.rfind("Kerfo machined stock", 0), 0u);
  ASSERT_EQ(binary.declared, binary.corners.size());
  EXPECT_EQ(std::filesystem::file_size(exact), 84 + 50 * binary.corners.size());
  EXPECT_GE(binary.corners.size(), 2u * (field.width - 1) * (field.height - 1));
  EXPECT_EQ(BadEdges(binary), 0);
  const double volume = SignedVolume(binary);
  EXPECT_NEAR(volume, page->gridVolume(), 1e-3 * page->gridVolume());
  EXPECT_NEAR(volume, fieldVolume, 1e-5 * fieldVolume) << "corners are floats";
  EXPECT_LT(CheckTopWithin(binary, field, 0), 1e-6);
  EXPECT_NE(app.log().find("Saved the machined stock to \"" + exact + "\" (binary STL, "), std::string::npos)
      << app.log();

  // Decimated within the default tolerance: far fewer triangles, still closed, within
  // its tolerance of every node. The dialog keeps the choice for the next export.
  app.dialogs.stockExport([](KerfoStockExportDialog *dialog) { Decimate(dialog, "0.01"); });
  FileDialog(app, app.dir.file("heart-small.stl"), nullptr);
  app.command(KERFO_ID_SAVE_ZBUFFER);
  const std::string small = app.dir.file("heart-small.stl");
  ASSERT_TRUE(std::filesystem::exists(small)) << app.log();
  const StlFile decimated = ReadBinaryStl(small);
  ASSERT_EQ(decimated.declared, decimated.corners.size());
  EXPECT_EQ(std::filesystem::file_size(small), 84 + 50 * decimated.corners.size());
  EXPECT_LT(decimated.corners.size() * 2, binary.corners.size());
  EXPECT_EQ(BadEdges(decimated), 0);
  const double area = (field.width - 1) * field.stepX * (field.height - 1) * field.stepY;
  EXPECT_NEAR(SignedVolume(decimated), volume, 0.01 * area);
  EXPECT_LE(CheckTopWithin(decimated, field, 0.01), 0.01 * (1 + 1e-6) + 1e-6);
  EXPECT_NE(app.log().find("decimated within 0.01 mm"), std::string::npos) << app.log();
  printf("[ export ] heart, %d x %d nodes: exact %zu triangles, decimated within 0.01 mm %zu\n", field.width,
         field.height, binary.corners.size(), decimated.corners.size());

  app.dialogs.stockExport([](KerfoStockExportDialog *dialog) {
    EXPECT_TRUE(dialog->decimateBox()->GetValue()) << "the last choice";
    Check(dialog->decimateBox(), false);
    ChooseFormat(dialog, "ASCII STL");
  });
  FileDialog(app, app.dir.file("heart-text.stl"), &wildcard);
  app.command(KERFO_ID_SAVE_ZBUFFER);
  EXPECT_EQ(wildcard, "ASCII STL files (*.stl)|*.stl;*.STL");
  const StlFile ascii = ReadAsciiStl(app.dir.file("heart-text.stl"));
  EXPECT_EQ(ascii.header, "solid nczbuf");
  EXPECT_EQ(ascii.corners.size(), binary.corners.size());
  EXPECT_EQ(BadEdges(ascii), 0);
  EXPECT_NEAR(SignedVolume(ascii), volume, 1e-5 * volume);

  app.dialogs.stockExport([](KerfoStockExportDialog *dialog) { ChooseFormat(dialog, "Kerfo text data"); });
  FileDialog(app, app.dir.file("heart-data"), &wildcard);
  app.command(KERFO_ID_SAVE_ZBUFFER);
  EXPECT_EQ(wildcard, "Kerfo text data files (*.otd)|*.otd;*.OTD");
  EXPECT_EQ(ReadFile(app.dir.file("heart-data.otd")).rfind("[OBJECT NCZBUF\n", 0), 0u);
  // And the text data file is read back as one object.
  GeomObject *read = ReadDataFile(app.dir.file("heart-data.otd").c_str());
  EXPECT_TRUE(read);
  FreeObjectChain(read);
  EXPECT_EQ(app.dialogs.pending(), 0u);
}

// What stops an export is said, in the dialog or in a box, and nothing is written.
TEST(ExportStock, RefusalsAndFailuresSayWhy) {
  AppFixture app;
  WriteFile(app.dir.file("slot.nc"), kSlotProgram);
  WriteFile(app.dir.file("slot_kerfo.cfg"), "NCZBuffer TRUE\nNCZBufferRes 100\n");
  app.dialogs.loadDialog();
  app.start({"slot.nc"});
  KerfoSimulationClass *page = app.frame->CurrentPage;
  ASSERT_TRUE(page && page->program);
  // Before a run there is nothing to export: no dialog asks for a name.
  app.dialogs.ok();
  app.command(KERFO_ID_SAVE_ZBUFFER);
  ASSERT_FALSE(app.dialogs.shown.empty());
  EXPECT_NE(app.dialogs.shown.back().find("no machined stock to export yet"), std::string::npos)
      << app.dialogs.shown.back();
  EXPECT_NE(app.dialogs.shown.back().find("NC Z buffer"), std::string::npos);

  page->settings.step = 0.5;
  page->stepFromSettings = true;
  app.command(KERFO_ID_RUN_FORWARD);
  ASSERT_TRUE(app.runUntil([&] { return page->runState == SIM_STOPPED; }));

  // A tolerance that is no length keeps the dialog open with the reason (the user then
  // cancels); one that is not used (no decimation) does not matter.
  const struct {
    const char *name, *tolerance, *why;
  } rows[] = {{"a word", "fine", "not a number"}, {"negative", "-0.01", "0 or more"}};
  for (const auto &r : rows) {
    std::string problem;
    app.dialogs.stockExport([&](KerfoStockExportDialog *dialog) {
      Decimate(dialog, r.tolerance);
      Click(dialog->FindWindow(wxID_OK));
      problem = dialog->problem();
    });
    app.command(KERFO_ID_SAVE_ZBUFFER);
    EXPECT_NE(problem.find(r.why), std::string::npos) << r.name << ": " << problem;
    EXPECT_EQ(app.dialogs.pending(), 0u) << r.name << ": no file dialog";
  }
  app.dialogs.stockExport([](KerfoStockExportDialog *dialog) {
    dialog->toleranceField()->SetValue("fine");
    Check(dialog->decimateBox(), false);
  });
  FileDialog(app, app.dir.file("slot.stl"), nullptr);
  app.command(KERFO_ID_SAVE_ZBUFFER);
  EXPECT_TRUE(std::filesystem::exists(app.dir.file("slot.stl"))) << app.log();

  // A folder that does not exist: a box with the reason, nothing written.
  const std::string nowhere = app.dir.file("no-such-folder/slot.stl");
  app.dialogs.stockExport();
  FileDialog(app, nowhere, nullptr);
  app.dialogs.ok();
  app.command(KERFO_ID_SAVE_ZBUFFER);
  EXPECT_FALSE(std::filesystem::exists(nowhere));
  ASSERT_FALSE(app.dialogs.shown.empty());
  const std::string box = app.dialogs.shown.back();
  EXPECT_EQ(box.rfind("Warning: Could not export the machined stock to \"" + nowhere + "\":\n", 0), 0u)
      << box;
  EXPECT_NE(box.find("No such file or directory"), std::string::npos) << box;
  EXPECT_EQ(app.dialogs.pending(), 0u);
}

// An inch program's tolerance is offered in inches.
TEST(ExportStock, TheToleranceIsInThePagesUnits) {
  AppFixture app;
  WriteFile(app.dir.file("inch.nc"), "G20 G90\nG0 X0 Y0 Z0.2\nG1 Z-0.05 F10\nG1 X2\nG1 Y1\nG0 Z0.2\nM2\n");
  WriteFile(app.dir.file("inch_kerfo.cfg"), "NCZBuffer TRUE\nNCZBufferRes 100\n");
  app.dialogs.loadDialog();
  app.start({"inch.nc"});
  KerfoSimulationClass *page = app.frame->CurrentPage;
  ASSERT_TRUE(page && page->program);
  ASSERT_EQ(page->settings.Units, UNITS_INCH);
  page->settings.step = 0.05;
  page->stepFromSettings = true;
  app.command(KERFO_ID_RUN_FORWARD);
  ASSERT_TRUE(app.runUntil([&] { return page->runState == SIM_STOPPED; }));
  std::string labels;
  app.dialogs.stockExport([&labels](KerfoStockExportDialog *dialog) {
    EXPECT_EQ(KerfoFromWx(dialog->toleranceField()->GetValue()), "0.0005");
    for (wxWindow *w : dialog->GetChildren()) labels += KerfoFromWx(w->GetLabel()) + "\n";
    if (wxWindow *box = dialog->decimateBox()->GetParent())
      for (wxWindow *w : box->GetChildren()) labels += KerfoFromWx(w->GetLabel()) + "\n";
    Decimate(dialog, "0.001");
  });
  FileDialog(app, app.dir.file("inch.stl"), nullptr);
  app.command(KERFO_ID_SAVE_ZBUFFER);
  EXPECT_NE(labels.find("\nin   at most this far"), std::string::npos) << labels;
  EXPECT_NE(app.log().find("decimated within 0.001 in"), std::string::npos) << app.log();
  const StlFile stl = ReadBinaryStl(app.dir.file("inch.stl"));
  EXPECT_EQ(BadEdges(stl), 0);
  EXPECT_LE(CheckTopWithin(stl, page->engine.view(), 0.001), 0.001 * (1 + 1e-6) + 1e-6);
}

// Export Tool path offers only formats its writer writes: each filter of its dialog,
// chosen in turn, gives a file that reads back as the tool path; IGES is not offered.
TEST(ExportToolPath, TheDialogOffersOnlyFormatsThatAreWritten) {
  AppFixture app;
  WriteFile(app.dir.file("slot.nc"), kSlotProgram);
  app.dialogs.loadDialog();
  app.start({"slot.nc"});
  ASSERT_TRUE(app.frame->CurrentPage && app.frame->CurrentPage->toolPathDisplay);
  std::string wildcard, offered;
  FileDialog(app, app.dir.file("first.otd"), &wildcard, &offered);
  app.command(KERFO_ID_EXPORT_TOOL_PATH);
  EXPECT_EQ(offered, "slot_path.otd");
  const auto filters = Filters(wildcard);
  ASSERT_FALSE(filters.empty()) << wildcard;
  for (const char *refused : {"igs", "iges", "IGES", "*.*"})
    EXPECT_EQ(wildcard.find(refused), std::string::npos) << refused << " in " << wildcard;
  int n = 0;
  for (const auto &[description, patterns] : filters) {
    std::istringstream in(patterns);
    for (std::string pattern; std::getline(in, pattern, ';');) {
      ASSERT_EQ(pattern.rfind("*.", 0), 0u) << pattern;
      // A name with the pattern's extension, and the same name without it.
      for (const std::string &name :
           {"path" + std::to_string(++n) + pattern.substr(1), "plain" + std::to_string(n)}) {
        FileDialog(app, app.dir.file(name), nullptr);
        app.command(KERFO_ID_EXPORT_TOOL_PATH);
        const std::string written =
            std::filesystem::exists(app.dir.file(name)) ? app.dir.file(name) : app.dir.file(name + ".otd");
        ASSERT_TRUE(std::filesystem::exists(written)) << description << ": " << name << "\n" << app.log();
        EXPECT_NE(app.log().find("Saved the tool path to \"" + written + "\""), std::string::npos) << name;
        GeomObject *read = ReadDataFile(written.c_str());
        EXPECT_TRUE(read) << name;
        FreeObjectChain(read);
      }
    }
  }
  EXPECT_EQ(app.dialogs.pending(), 0u);
}
