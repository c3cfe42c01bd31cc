#pragma once
// Whether two bytes open a GB18030 character.
#include "runtime/base/export.h"

ZOL_API int ZOL_IsGB18030Char(unsigned char lead, unsigned char trail);
ZOL_API int ZOL_IsGB18030(const char* p);
