// The meta-object code of the two device interfaces, compiled here on its own.
#include "devices/Indicator.h"
#include "devices/LightController.h"

#include "moc_Indicator.cpp"
#include "moc_LightController.cpp"
