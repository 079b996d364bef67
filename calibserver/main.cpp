// calibserver: the calibration back end.
#include "calibserver/Startup.h"

int main(int argc, char** argv) { return comm::runCalibServer(argc, argv); }
