// dalvek: moves the entries of one quota service in and out of CSV files and
// writes usage reports; all the work is in zentrav_utility.
#include "dalvek/DalvekJob.h"

int main(int argc, char** argv) { return zentrav::utility::RunDalvek(argc, argv); }
