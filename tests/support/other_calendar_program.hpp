#pragma once
// A daily meeting as another calendar program writes it: an alarm with its own uid, its class,
// categories, an organizer, an attendee's role, an extra date, the etag a CalDAV account keeps and
// properties only that program knows, none of which the app's services read.

namespace testsupport {

inline constexpr const char* daily_meeting =
    "BEGIN:VEVENT\r\n"
    "UID:daily\r\n"
    "DTSTAMP:20261101T120000Z\r\n"
    "SEQUENCE:2\r\n"
    "DTSTART;TZID=Europe/Berlin:20261109T090000\r\n"
    "DTEND;TZID=Europe/Berlin:20261109T093000\r\n"
    "SUMMARY:Standup\r\n"
    "CLASS:PRIVATE\r\n"
    "CATEGORIES:Work\r\n"
    "X-OTHER-APP-COLOR:teal\r\n"
    "X-EVOLUTION-CALDAV-ETAG:etag-7\r\n"
    "ORGANIZER;CN=Bo:mailto:bo@example.org\r\n"
    "ATTENDEE;ROLE=REQ-PARTICIPANT;PARTSTAT=ACCEPTED;CN=Ann:mailto:ann@example.org\r\n"
    "RRULE:FREQ=DAILY;COUNT=10\r\n"
    "RDATE;TZID=Europe/Berlin:20261125T090000\r\n"
    "EXDATE;TZID=Europe/Berlin:20261112T090000\r\n"
    "BEGIN:VALARM\r\nX-EVOLUTION-ALARM-UID:alarm-1\r\nACTION:DISPLAY\r\nDESCRIPTION:Soon\r\nTRIGGER:-PT10M\r\n"
    "END:VALARM\r\n"
    "END:VEVENT\r\n";

// Its lines that every component made from it keeps, folded lines joined.
inline constexpr const char* meeting_lines_kept[] = {
    "CLASS:PRIVATE",
    "CATEGORIES:Work",
    "X-OTHER-APP-COLOR:teal",
    "ORGANIZER;CN=Bo:mailto:bo@example.org",
    "TRIGGER:-PT10M",
    "ATTENDEE;ROLE=REQ-PARTICIPANT;PARTSTAT=ACCEPTED;CN=Ann:mailto:ann@example.org",
    "X-EVOLUTION-ALARM-UID:alarm-1",
    "X-EVOLUTION-CALDAV-ETAG:etag-7"};

}  // namespace testsupport
