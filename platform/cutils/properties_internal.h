// Introspection of the system-property stand-in, for tests: not part of the platform's
// interface, so it is neither exported nor declared in <cutils/properties.h>.
#pragma once

namespace tavi::cutils {

// How many times the property file has been read into memory since the process started. A read
// happens at the first property_get and again only when the file named or its contents change.
unsigned long propertyFileLoads();

}  // namespace tavi::cutils
