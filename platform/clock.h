#pragma once

namespace platform {

struct LocalTime {
    int year = 0;  // in full, e.g. 2021
    int month = 0; // 1..12
    int day = 0;   // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
};

LocalTime local_time();

} // namespace platform
