#include "json/read_error.hpp"
