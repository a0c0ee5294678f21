/*
 * Builds a throwaway PKI for TLS tests. It makes two P-256 keys and a self-signed CA, signs a
 * server certificate with the CA key and the given subject alternative names, and writes the CA,
 * server certificate and server key as PEM files. ok is set only when the last step runs, and each
 * earlier failure returns before it.
 */
#include "test_support/TestCertificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <memory>

namespace Zento::Testing {
namespace {

// One deleter for every OpenSSL object and FILE used here, so each unique_ptr frees its object
// with the matching call.
struct Free {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(X509* certificate) const { X509_free(certificate); }
    void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
    void operator()(FILE* file) const { fclose(file); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Certificate = std::unique_ptr<X509, Free>;

Key NewKey() { return Key(EVP_EC_gen("P-256")); }

bool AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The context is given the issuer and the subject, so extensions whose values are derived from
    // the certificates, such as the key identifier "hash", can be computed.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, Free> extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    // Position -1 appends the extension at the end. The local extension object is still freed by
    // its unique_ptr.
    return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

// A certificate for subjectKey named commonName, signed by issuerKey (issuer null: self-signed).
Certificate NewCertificate(EVP_PKEY* subjectKey, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                           long serial, const std::string& subjectAltNames = {}) {
    Certificate certificate(X509_new());
    if (!certificate) return nullptr;
    X509* cert = certificate.get();
    // Version field value 2 means an X.509 v3 certificate, which the extensions need.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // The certificate is valid from one hour before now to 24 hours after now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, subjectKey);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                               0);
    // Self-signed: the issuer name is the certificate's own subject, and the certificate acts as
    // its own signer for the extension context.
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : cert;
    // A leaf gets CA:FALSE, signing use, server authentication and the SAN list. The CA gets
    // CA:TRUE, certificate and CRL signing, and a subject key identifier. The first extension that
    // fails stops the chain.
    const bool extended =
        issuer ? AddExtension(cert, signer, NID_basic_constraints, "critical,CA:FALSE") &&
                     AddExtension(cert, signer, NID_key_usage, "critical,digitalSignature") &&
                     AddExtension(cert, signer, NID_ext_key_usage, "serverAuth") &&
                     AddExtension(cert, signer, NID_subject_alt_name, subjectAltNames.c_str())
               : AddExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE") &&
                     AddExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
                     AddExtension(cert, signer, NID_subject_key_identifier, "hash");
    if (!extended || X509_sign(cert, issuerKey, EVP_sha256()) == 0) return nullptr;
    return certificate;
}

bool WriteCertificate(const std::string& path, X509* certificate) {
    std::unique_ptr<FILE, Free> file(fopen(path.c_str(), "w"));
    return file && PEM_write_X509(file.get(), certificate) == 1;
}

bool WriteKey(const std::string& path, EVP_PKEY* key) {
    std::unique_ptr<FILE, Free> file(fopen(path.c_str(), "w"));
    // No cipher or password, so the key is written unencrypted.
    return file && PEM_write_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
}

}  // namespace

TestCertificates::TestCertificates(const std::string& folder, const std::string& subjectAltNames)
    : caFile(folder + "/ca.pem"), serverCertFile(folder + "/server.pem"), serverKeyFile(folder + "/server.key") {
    std::error_code ignored;
    // Errors are ignored here: a folder that cannot be made shows up when fopen fails and ok is
    // never set.
    std::filesystem::create_directories(folder, ignored);
    const Key caKey = NewKey();
    const Key serverKey = NewKey();
    if (!caKey || !serverKey) return;
    // Serials 1 and 2 keep the two certificates distinct under the same CA.
    const Certificate ca = NewCertificate(caKey.get(), "Zento Test CA", nullptr, caKey.get(), 1);
    if (!ca) return;
    const Certificate server = NewCertificate(serverKey.get(), "Zento Test Server", ca.get(), caKey.get(), 2, subjectAltNames);
    if (!server) return;
    // The writes short-circuit, so a failed CA write leaves the server files unwritten.
    ok = WriteCertificate(caFile, ca.get()) && WriteCertificate(serverCertFile, server.get()) &&
         WriteKey(serverKeyFile, serverKey.get());
}

}  // namespace Zento::Testing
