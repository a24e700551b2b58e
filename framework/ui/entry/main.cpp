// The program's entry, for Linux and Windows alike. It is kept out of the
// framework library, so that programs with an entry of their own (the tests)
// can link the library; the application's executable adds this file.
#include "framework/ui/win_app.h"

int main() { return AfxWinMain(); }
