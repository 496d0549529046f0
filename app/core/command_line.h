// The program's command line: options that override the program settings, then the
// files to load. Options come before the file names.
#pragma once

#include "app/core/option_help.h"
#include "app/core/program_settings.h"

#include <span>
#include <string>
#include <vector>

// The control string of the program (see ParseCommandLine in kernel/config.h).
extern const char *const kProgramControlString;

// What the command line gave besides the settings themselves. The Boolean options
// (-n -N -c -m -a -B -2 -4 -M -P -o -C -D) set their settings directly; "-x-" turns
// one off. A "...Given" flag is true when its option was given.
struct ProgramCommandLine {
  bool internalEdges = false;   // -i
  bool forceSolid = false;      // -r: solid drawing whatever DrawStyle says
  bool isolinesGiven = false;   // -I NumOfIsolines
  bool polygonGiven = false;    // -F PolygonOpti PlgnFineNess
  bool polylineGiven = false;   // -f PolylineOpti PllnFineNess
  bool relLowResGiven = false;  // -E RelLowRes
  bool pointSizeGiven = false;  // -w PointSize
  bool lineWidthGiven = false;  // -l LineWidth
  bool shaderGiven = false;     // -A ShadingModel
  bool normalSizeGiven = false; // -R NormalSize
  bool backgroundGiven = false; // -b BackGround
  bool lightGiven = false;      // -L LightSrcPos
  bool zClipGiven = false;      // -Z ZClipMin ZClipMax
  bool wireSetupGiven = false;  // -W
  int wireSetup = 0; // -W bits: 1 DrawSurfaceWire, 2 boundary, 4 silhouettes, 8 sketches, 16 reflection lines
  bool toolGeometryGiven = false;  // -t ToolGeometry
  bool stockGeometryGiven = false; // -s StockGeometry
  bool partGeometryGiven = false;  // -p PartGeometry
  bool ncFileGiven = false;        // -g NCFileName
  bool zBufSizeGiven = false;      // -z ZBufSize
  bool stockBoxGiven = false;      // -S the six stock box values
  bool toolGiven = false;          // -T ToolType [ToolDiameter]
  bool unitsGiven = false;         // -u Units
  std::vector<std::string> files;  // the non-option arguments, in order
};

// Parses the arguments (argv[0] is the program) into `s` and `cl`. Returns
// CMD_LINE_OK or the parser's error number with `offending` set; the options before the
// error keep what they set. A value outside the range the configuration file accepts
// (-z 50, -T 7, -u 3, a diameter or tolerance not above zero, -l 0) is logged at Error
// level and the setting keeps its previous value.
int ParseProgramCommandLine(int argc, const char *const *argv, ProgramSettings &s, ProgramCommandLine &cl,
                            std::string *offending = nullptr);

// The usage text of the program ("Usage:  [-n] [-N] ... DFiles\n").
std::string ProgramUsageText();

// Logs a parse error at Error level: the error description, then the usage text with a
// pointer to "kerfo --help".
void LogCommandLineError(int error, const std::string &offending);

// What the command line asks for instead of a start: "--help" or "-h" anywhere among the
// arguments (argv[0] is the program) asks for ProgramHelpText, "--version" for
// ProgramVersionText; the first of them counts. The program prints it on the standard
// output and ends before any window opens.
enum class ProgramInfoRequest { None, Help, Version };
ProgramInfoRequest FindInfoRequest(int argc, const char *const *argv);

// "kerfo --help": every option in words, the files and extensions the program opens,
// the configuration file.
std::string ProgramHelpText();
// "kerfo --version": "kerfo 0.1 (abc1234), 2025-01-31" and a copyright line.
std::string ProgramVersionText();

// The options described by ProgramHelpText, for checking that every option of
// kProgramControlString has its text.
std::span<const OptionHelp> ProgramOptionHelp();

// Derives the internal forms after the configuration file and the command line:
// solid drawing when -r was given; the background colour (three integers 0..255,
// blank- or else comma-separated); the two light sources (seven numbers with the
// ambient, diffuse and specular levels, or four); the -W drawing switches; and with -A
// outside 0..4 the message "Shading Model between 0 (None) and 3 (Phong) only.\n" and
// the usage text (the value is kept). A colour or light text that does not read is
// logged and leaves the previous derived value.
void DeriveDisplaySettings(ProgramSettings &s, const ProgramCommandLine &cl);
