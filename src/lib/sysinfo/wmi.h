// WMI queries for machine identification (Windows).
//
// One connection per process, built by the first query and kept for the life
// of the process: a locator and two service proxies, ROOT\CIMV2 (queried)
// and ROOT\WMI. COM is initialised on the thread that connects; queries
// run on that thread (the runner's, before the workers start).
#pragma once

#include <map>
#include <string>

// Builds the process-wide connection; true when every step succeeded.
bool wmi_connect(void);

// Fills `map` with the string properties of all instances of the WMI class
// (the last instance's value wins), values without leading and trailing
// blanks. Connects first when not connected (a failed connection is tried
// again by the next query). False when the connection or the query fails.
bool wmi_query(const char *class_name, std::map<std::string, std::string> &map);

// True once a connection was built.
bool wmi_connected(void);

// A property value as the map keeps it: characters outside 1..127 dropped,
// leading and trailing blanks (0x20 only) removed unless the value is only
// blanks.
std::string wmi_value_text(const wchar_t *value);
