// The numeric error codes of the Atmos service and the library codes they become: one row each,
// in the service's order, with the gaps the service leaves (1017, 1018, 1030, 1035).

#include "DZRemoteFile/DZRFEMCAtmos.h"

#include "DZRemoteFile/DZRFStringUtils.h"

namespace {

const DZRFNameTable<int32_t>& AtmosErrorCodes()
{
    static const DZRFNameTable<int32_t> table = MakeNameTable<int32_t>({
        {"1001", 44220}, {"1002", 44221}, {"1003", 44222}, {"1004", 44223}, {"1005", 44224}, {"1006", 44225},
        {"1007", 44226}, {"1008", 44227}, {"1009", 44228}, {"1010", 44229}, {"1011", 44230}, {"1012", 44231},
        {"1013", 44232}, {"1014", 44233}, {"1015", 44234}, {"1016", 44235}, {"1019", 44236}, {"1020", 44237},
        {"1021", 44238}, {"1022", 44239}, {"1023", 44240}, {"1024", 44241}, {"1025", 44242}, {"1026", 44243},
        {"1027", 44244}, {"1028", 44245}, {"1029", 44246}, {"1031", 44247}, {"1032", 44248}, {"1033", 44249},
        {"1034", 44250}, {"1036", 44251},
    });
    return table;
}

}  // namespace

void DZRFEMCAtmos::ErrorParseCallback(const char* codeText, int32_t* status)
{
    *status = ErrorCodeOfName(AtmosErrorCodes(), codeText);
}

DZRFErrorCodeCallback DZRFEMCAtmos::GetErrorParseCallback()
{
    return ErrorParseCallback;
}
