// The kerfo executable: the desktop program.
#include "app/kerfo_app.h"

wxIMPLEMENT_APP_NO_MAIN(KerfoApp);

int main(int argc, char **argv) {
  KerfoSetRawArguments(argc, argv);
  return wxEntry(argc, argv);
}
