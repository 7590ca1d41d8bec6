#include "crypto/file_obj_encryption.h"
