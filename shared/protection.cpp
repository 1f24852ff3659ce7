#include "protection.h"
