// The sample of the application's side, compiled as C++, as an Objective-C++
// application would compile it. Nothing may come before it: it defines the
// feature macros before its first header.
#include "velto_update_sample.c"
