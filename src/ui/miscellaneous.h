// Resources and the small custom widgets shared by the pages, each in a
// header of its own.
#pragma once

#include "ui/labeled_button.h"
#include "ui/no_border_menu.h"
#include "ui/option_menu.h"
#include "ui/options.h"
#include "ui/resources.h"
