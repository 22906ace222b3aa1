#include "ui/miscellaneous.h"
