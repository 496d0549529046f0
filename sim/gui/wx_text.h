// Texts between the core's narrow strings and the toolkit's strings. The core's texts
// (NC lines, messages, paths) are bytes: valid UTF-8 sequences become their characters
// and every other byte becomes the Latin-1 character of the same value, so nothing is
// lost and a stray byte never empties a text.
#pragma once

#include <string>
#include <wx/string.h>

wxString KerfoToWx(const char *text);
wxString KerfoToWx(const std::string &text);
// The toolkit's text as UTF-8.
std::string KerfoFromWx(const wxString &text);
