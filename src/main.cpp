#include "host/app_main.h"

// The host takes no command-line argument: argc and argv are not looked at.
int main() { host::app_main(); }
