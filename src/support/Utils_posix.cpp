// The Linux side of the text helpers: the builder and the native tests name no folders
// of a local double-byte system, so no byte leads a double-byte character.
#include "support/Utils.h"

bool IsSystemLeadByte(unsigned char) { return false; }
