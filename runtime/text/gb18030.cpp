/*
 * Classifies a lead and a second byte by their ranges; a digit as second byte marks a four-byte
 * form.
 */
#include "runtime/text/gb18030.h"

int ZOL_IsGB18030Char(unsigned char lead, unsigned char trail) {
  if (lead < 0x81 || lead > 0xFE) return 0;
  if (trail >= 0x40 && trail <= 0xFE && trail != 0x7F) return 1;
  return trail >= 0x30 && trail <= 0x39 ? 1 : 0;
}

int ZOL_IsGB18030(const char* p) {
  if (!p || !p[0]) return 0;
  return ZOL_IsGB18030Char((unsigned char)p[0], (unsigned char)p[1]);
}
