/*
 * Runs the chat client over real TLS against a local server, once with a certificate this process
 * trusts and once with one it does not. The setup creates both certificates and then puts the
 * first into the process-wide TLS defaults, so it has to finish before a request is made. Each
 * test starts its own server with one of the two key pairs.
 */
#include "support/ClientTestUtil.h"
#include "support/FakeModelServer.h"
#include "support/TestEnv.h"

#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QTemporaryDir>

namespace {
// A throw-away certificate for 127.0.0.1, made with the openssl command.
bool makeCertificate(const QString &dir, QSslCertificate &certificate, QSslKey &key)
{
    QProcess openssl;
    // The address goes into subjectAltName because clients match an IP address against that field.
    // -nodes leaves the key unencrypted, so it can be read back without a passphrase.
    openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                              "-keyout", dir + "/key.pem", "-out", dir + "/cert.pem", "-days", "1", "-subj",
                              "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    // A missing openssl command also ends up here, since waiting for a process that did not start
    // returns false.
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        return false;
    QFile certFile(dir + "/cert.pem");
    QFile keyFile(dir + "/key.pem");
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return false;
    certificate = QSslCertificate(&certFile, QSsl::Pem);
    key = QSslKey(&keyFile, QSsl::Ec, QSsl::Pem);
    return !certificate.isNull() && !key.isNull();
}

QSslConfiguration serverConfiguration(const QSslCertificate &certificate, const QSslKey &key)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(certificate);
    tls.setPrivateKey(key);
    // The server does not ask the client for a certificate. The client's own check of the server
    // is not affected.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    return tls;
}
} // namespace

// HTTPS as the cloud presets need it, against a loopback server whose certificate only this
// test trusts.
class ClientTlsTest final : public QObject {
    Q_OBJECT

    QTemporaryDir m_trusted;
    // The second pair needs its own directory, because makeCertificate uses the same file names
    // each time.
    QTemporaryDir m_stranger;
    QSslCertificate m_certificate;
    QSslKey m_key;
    QSslCertificate m_otherCertificate;
    QSslKey m_otherKey;

private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase skips the other tests of the class too.
        if (!QSslSocket::supportsSsl())
            QSKIP("no TLS backend");
        QVERIFY(makeCertificate(m_trusted.path(), m_certificate, m_key));
        QVERIFY(makeCertificate(m_stranger.path(), m_otherCertificate, m_otherKey));
        // This process trusts the test's own certificate and nothing else.
        QSslConfiguration client = QSslConfiguration::defaultConfiguration();
        // This replaces the list of authorities and does not add to it, so the second certificate
        // stays unknown.
        client.setCaCertificates({m_certificate});
        QSslConfiguration::setDefaultConfiguration(client);
    }

    void streamsOverHttps()
    {
        FakeModelServer server(serverConfiguration(m_certificate, m_key));
        server.setModels({"secure"});
        QVERIFY(server.url().startsWith("https://"));
        const Provider p = makeProvider(ProviderKind::openai, server.url("/v1"), "sk-tls");
        const auto [models, error] = outcomeOf(ChatService::fetchModels(p));
        QVERIFY2(!error, error ? qPrintable(error->errorDescription()) : "");
        QCOMPARE(models->value(0).id, "secure");
        const Collected c = collect(ChatService::streamChat(p, "secure", {message("user", "hi")}));
        QVERIFY2(!c.error, c.error ? qPrintable(c.error->errorDescription()) : "");
        QCOMPARE(c.content(), "Привет, мир");
        // Request 0 was the model list, so index 1 is the chat request.
        QCOMPARE(server.requests().value(1).header("authorization"), "Bearer sk-tls");
    }

    void untrustedCertificateFails()
    {
        FakeModelServer server(serverConfiguration(m_otherCertificate, m_otherKey));
        const Collected c = collect(ChatService::streamChat(
            makeProvider(ProviderKind::openai, server.url("/v1"), "sk-tls"), "m", {message("user", "hi")}));
        QVERIFY(c.error);
        QCOMPARE(c.error->kind(), ChatServiceError::Kind::transport);
        QCOMPARE(c.error->errorDescription(), "Не удалось установить защищённое соединение (TLS)");
        // The handshake fails before any HTTP is sent, so neither the message nor the key reaches
        // the server.
        QCOMPARE(server.requestCount(), 0);
    }
};

QUENDRA_TEST_MAIN(ClientTlsTest)
#include "tst_ClientTls.moc"
