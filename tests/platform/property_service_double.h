// A test double of the platform's property service: the property_get() of libcutils, which the
// device platform layer calls, answering from a table that the test fills and recording each call.
#ifndef OVEL_TESTS_PLATFORM_PROPERTY_SERVICE_DOUBLE_H
#define OVEL_TESTS_PLATFORM_PROPERTY_SERVICE_DOUBLE_H

#include <map>
#include <string>
#include <vector>

namespace ovel::testing {

struct PropertyCall {
    std::string key;  // as passed; "<null>" for a null key
    const char* key_pointer;
    char* value;
    const char* default_value;
};

struct PropertyService {
    // Set properties. As on a device, a value holds at most 91 bytes; an empty one reads as unset.
    std::map<std::string, std::string> values;
    std::vector<PropertyCall> calls;
};

// The one service that property_get() answers from; each test starts it afresh.
PropertyService& Properties();

}  // namespace ovel::testing

#endif  // OVEL_TESTS_PLATFORM_PROPERTY_SERVICE_DOUBLE_H
