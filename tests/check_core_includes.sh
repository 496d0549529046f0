#!/bin/sh
# The core libraries (kernel, nc, the simulation core, the command-line tool) must not
# include the GUI toolkit or OpenGL: they are shared by the GUI, kerfo-cli and the tests.
top=$1
hits=$(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](wx/|GL/|OpenGL/)' \
  "$top"/kernel/*.h "$top"/kernel/*.cpp "$top"/nc/*.h "$top"/nc/*.cpp \
  "$top"/sim/*.h "$top"/sim/*.cpp "$top"/cli/*.h "$top"/cli/*.cpp "$top"/app/core/*.h "$top"/app/core/*.cpp 2>/dev/null)
if [ -n "$hits" ]; then
  echo "GUI or OpenGL include in the core:"
  echo "$hits"
  exit 1
fi
exit 0
