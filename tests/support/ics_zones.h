#pragma once
// Zone definitions that test calendars share, as content lines.

#include <QStringList>

// Europe/Berlin as calendar programs write it out: the EU rules since 1996.
inline const QStringList kBerlinVTimezone{"BEGIN:VTIMEZONE",
                                          "TZID:Europe/Berlin",
                                          "BEGIN:STANDARD",
                                          "DTSTART:19701025T030000",
                                          "TZOFFSETFROM:+0200",
                                          "TZOFFSETTO:+0100",
                                          "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU",
                                          "END:STANDARD",
                                          "BEGIN:DAYLIGHT",
                                          "DTSTART:19700329T020000",
                                          "TZOFFSETFROM:+0100",
                                          "TZOFFSETTO:+0200",
                                          "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU",
                                          "END:DAYLIGHT",
                                          "END:VTIMEZONE"};
