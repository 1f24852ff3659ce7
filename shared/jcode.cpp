#include "jcode.h"
