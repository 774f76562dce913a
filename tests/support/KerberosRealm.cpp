#include "support/KerberosRealm.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "support/Peers.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>

#include <cstdlib>

namespace dzrf_test {

KerberosRealm::KerberosRealm()
{
    if (PeerPort("kdc") == 0)
        return;
    m_sFolder = PeerFolder("kdc");
    m_oConfig.emplace("KRB5_CONFIG", m_sFolder + "/krb5.conf");
    m_oCacheName.emplace("KRB5CCNAME", "FILE:" + credentialsCache());
    // The fake servers accept tokens of one process; no replay cache file is needed for that.
    m_oReplayCache.emplace("KRB5RCACHETYPE", "none");
}

namespace {

std::string StatusText(OM_uint32 status, int type)
{
    std::string text;
    OM_uint32 minor = 0;
    OM_uint32 context = 0;
    do {
        gss_buffer_desc message = GSS_C_EMPTY_BUFFER;
        if (GSS_ERROR(gss_display_status(&minor, status, type, GSS_C_NO_OID, &context, &message)))
            break;
        text += std::string(static_cast<const char*>(message.value), message.length) + "; ";
        gss_release_buffer(&minor, &message);
    } while (context != 0);
    return text;
}

}  // namespace

std::optional<std::string> GssAcceptor::accept(const std::string& token, std::string& reply, std::string& error) const
{
    reply.clear();
    const std::string input =
        ::Base64Decode(reinterpret_cast<const unsigned char*>(token.data()), static_cast<int>(token.size()));
    OM_uint32 minor = 0;
    gss_key_value_element_desc element = {"keytab", m_sKeytab.c_str()};
    gss_key_value_set_desc store = {1, &element};
    gss_cred_id_t credentials = GSS_C_NO_CREDENTIAL;
    OM_uint32 major = gss_acquire_cred_from(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, GSS_C_NO_OID_SET, GSS_C_ACCEPT,
                                            &store, &credentials, nullptr, nullptr);
    if (GSS_ERROR(major)) {
        error = "no acceptor credentials: " + StatusText(major, GSS_C_GSS_CODE) + StatusText(minor, GSS_C_MECH_CODE);
        return std::nullopt;
    }
    gss_ctx_id_t context = GSS_C_NO_CONTEXT;
    gss_buffer_desc inputToken = {input.size(), const_cast<char*>(input.data())};
    gss_buffer_desc outputToken = GSS_C_EMPTY_BUFFER;
    gss_name_t client = GSS_C_NO_NAME;
    major = gss_accept_sec_context(&minor, &context, credentials, &inputToken, GSS_C_NO_CHANNEL_BINDINGS, &client,
                                   nullptr, &outputToken, nullptr, nullptr, nullptr);
    std::optional<std::string> principal;
    if (major == GSS_S_COMPLETE) {
        gss_buffer_desc name = GSS_C_EMPTY_BUFFER;
        if (!GSS_ERROR(gss_display_name(&minor, client, &name, nullptr))) {
            principal = std::string(static_cast<const char*>(name.value), name.length);
            gss_release_buffer(&minor, &name);
        }
        if (outputToken.length != 0)
            reply = ::Base64Encode(static_cast<const unsigned char*>(outputToken.value),
                                 static_cast<int>(outputToken.length));
    } else {
        error = "token refused: " + StatusText(major, GSS_C_GSS_CODE) + StatusText(minor, GSS_C_MECH_CODE);
    }
    gss_release_buffer(&minor, &outputToken);
    if (client != GSS_C_NO_NAME)
        gss_release_name(&minor, &client);
    if (context != GSS_C_NO_CONTEXT)
        gss_delete_sec_context(&minor, &context, GSS_C_NO_BUFFER);
    gss_release_cred(&minor, &credentials);
    return principal;
}

}  // namespace dzrf_test
