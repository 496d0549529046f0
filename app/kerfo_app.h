// The desktop program: KerfoApp and its start-up sequence.
#pragma once

#include <string>
#include <vector>
#include <wx/app.h>

class KerfoMainFrame;

struct KerfoStartOptions {
  // The program configuration file is this path with its extension replaced by ".cfg";
  // empty: the running executable's path.
  std::string executablePath;
  // Show the splash picture for two seconds.
  bool splash = true;
};

// The start-up sequence: splash, start-up values, program configuration file, command
// line (`arguments`, the program name first), derived settings, the GUI configuration
// file's name, the main frame with its welcome text, the NC and geometry files, the
// saved window layout and recent files, and the first page made current. Never fails:
// problems are logged. Returns the shown main frame.
KerfoMainFrame *KerfoStartUp(const std::vector<std::string> &arguments,
                             const KerfoStartOptions &options = {});

// The command line exactly as the process received it (bytes, not converted).
void KerfoSetRawArguments(int argc, char **argv);

class KerfoApp : public wxApp {
public:
  bool OnInit() override;
};
