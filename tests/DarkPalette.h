#pragma once

#include <QPalette>

// A desktop colour scheme of light text on dark grey, as a dark desktop gives the application.
QPalette DarkPalette();
