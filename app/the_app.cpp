// The one application object of the Varnel executable.
#include "app/application.h"

CVarnelApp theApp;
