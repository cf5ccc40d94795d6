// WMI over COM: the process-wide locator and service proxies, and WQL
// queries whose string properties land in a map.
#include "sysinfo/wmi.h"

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <wbemidl.h>

namespace {

// Built once and never released: the process keeps them to its end.
bool connected;
IWbemLocator *locator;
IWbemServices *cimv2;
IWbemServices *root_wmi;

// Only characters that are one byte in 1..127 are kept.
std::string narrow(const wchar_t *text) {
    std::string out;
    for (; text && *text; ++text)
        if (*text >= 1 && *text <= 127) out += (char)*text;
    return out;
}

bool connect_namespace(const wchar_t *name, IWbemServices **services) {
    BSTR path = SysAllocString(name);
    if (!path) return false;
    HRESULT hr =
        locator->ConnectServer(path, nullptr, nullptr, nullptr, 0, nullptr, nullptr, services);
    SysFreeString(path);
    if (FAILED(hr)) return false;
    // The security settings belong to the proxy, so they are set before any query goes through it;
    // impersonation lets WMI act as this process's user.
    hr = CoSetProxyBlanket(*services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                           RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
    return SUCCEEDED(hr);
}

}  // namespace

std::string wmi_value_text(const wchar_t *value) {
    std::string s = narrow(value);
    size_t first = s.find_first_not_of(' ');
    if (first == std::string::npos) return s;
    size_t last = s.find_last_not_of(' ');
    return s.substr(first, last - first + 1);
}

bool wmi_connected(void) {
    return connected;
}

bool wmi_connect(void) {
    // A thread that already initialised COM in the same mode gets S_FALSE, which passes here and
    // still needs its matching CoUninitialize.
    if (FAILED(CoInitialize(nullptr))) return false;
    // The order matters and the chain stops at the first failure: security is set before any proxy
    // exists, and connect_namespace() needs the locator.
    bool ok =
        SUCCEEDED(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                       RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr)) &&
        SUCCEEDED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IWbemLocator, reinterpret_cast<void **>(&locator))) &&
        connect_namespace(L"ROOT\\CIMV2", &cimv2) && connect_namespace(L"ROOT\\WMI", &root_wmi);
    if (!ok) {
        // Interfaces are released while COM is still initialised, and the pointers are cleared so
        // that a later attempt does not find stale ones.
        if (cimv2) cimv2->Release();
        if (locator) locator->Release();
        cimv2 = nullptr;
        locator = nullptr;
        root_wmi = nullptr;
        CoUninitialize();
    }
    return ok;
}

bool wmi_query(const char *class_name, std::map<std::string, std::string> &map) {
    if (!connected) connected = wmi_connect();
    if (!connected) return false;

    std::wstring text = L"SELECT * FROM ";
    // Going through unsigned char keeps a byte above 127 from being sign-extended into a different
    // wide character.
    for (const char *c = class_name; *c; ++c) text += (wchar_t)(unsigned char)*c;
    BSTR language = SysAllocString(L"WQL");
    BSTR query = SysAllocString(text.c_str());
    IEnumWbemClassObject *instances = nullptr;
    HRESULT hr = language && query
                     ? cimv2->ExecQuery(language, query,
                                        WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_FORWARD_ONLY,
                                        nullptr, &instances)
                     : E_OUTOFMEMORY;
    // SysFreeString accepts null, so this also cleans up when just one of the two strings was
    // allocated.
    SysFreeString(language);
    SysFreeString(query);
    if (FAILED(hr)) return false;

    for (;;) {
        IWbemClassObject *object = nullptr;
        ULONG returned = 0;
        // ExecQuery returned without waiting for results, so the waiting happens here, with no
        // time limit, for one instance at a time.
        instances->Next(WBEM_INFINITE, 1, &object, &returned);
        if (returned == 0 || !object) break;
        object->BeginEnumeration(WBEM_FLAG_NONSYSTEM_ONLY);
        BSTR name = nullptr;
        VARIANT value;
        VariantInit(&value);
        while (object->Next(0, &name, &value, nullptr, nullptr) == WBEM_S_NO_ERROR) {
            // Properties of other variant types, such as numbers or nulls, leave no entry in the
            // map.
            if (value.vt == VT_BSTR) map[narrow(name)] = wmi_value_text(value.bstrVal);
            // Each successful Next hands over a new name and value, which must be released before
            // the next pass overwrites them.
            SysFreeString(name);
            name = nullptr;
            VariantClear(&value);
        }
        object->EndEnumeration();
        object->Release();
    }
    instances->Release();
    return true;
}
