#include <gtest/gtest.h>

#include "platform/smb2/Smb2Codec.h"
