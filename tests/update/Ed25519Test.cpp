#include "update/Ed25519.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "update/BuildConfig.h"
#include "update/PackageInstaller.h"

namespace vorpix::update {
namespace {

struct KeyPair {
    QByteArray pem;
    QByteArray publicKey;
};

KeyPair makeKeyPair() {
    auto pem = generatePrivateKeyPem();
    EXPECT_TRUE(pem.ok());
    auto publicKey = publicKeyOf(*pem);
    EXPECT_TRUE(publicKey.ok());
    return {*pem, *publicKey};
}

TEST(Ed25519, SignaturesVerifyOnlyForTheSameKeyAndMessage) {
    const KeyPair key = makeKeyPair();
    const KeyPair other = makeKeyPair();
    ASSERT_EQ(key.publicKey.size(), kEd25519PublicKeyBytes);
    EXPECT_NE(key.publicKey, other.publicKey);

    const QByteArray message = "Vorpix-0.2.0-linux-x86_64.zip contents";
    const auto signature = signEd25519(key.pem, message);
    ASSERT_TRUE(signature.ok());
    ASSERT_EQ(signature->size(), kEd25519SignatureBytes);
    EXPECT_TRUE(verifyEd25519(key.publicKey, message, *signature));

    EXPECT_FALSE(verifyEd25519(other.publicKey, message, *signature));
    QByteArray changed = message;
    changed[3] = static_cast<char>(changed[3] ^ 1);
    EXPECT_FALSE(verifyEd25519(key.publicKey, changed, *signature));
    QByteArray badSignature = *signature;
    badSignature[10] = static_cast<char>(badSignature[10] ^ 0x40);
    EXPECT_FALSE(verifyEd25519(key.publicKey, message, badSignature));
    EXPECT_FALSE(verifyEd25519(key.publicKey, message, signature->left(63)));
    EXPECT_FALSE(verifyEd25519(key.publicKey.left(31), message, *signature));
    EXPECT_FALSE(verifyEd25519({}, message, {}));

    const auto empty = signEd25519(key.pem, {});  // an empty message can be signed too
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(verifyEd25519(key.publicKey, {}, *empty));
}

TEST(Ed25519, PrivateKeysThatAreNotEd25519AreRefused) {
    for (const QByteArray& pem :
         {QByteArray(), QByteArray("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"),
          QByteArray("not a key")}) {
        const auto signature = signEd25519(pem, "x");
        ASSERT_FALSE(signature.ok());
        EXPECT_EQ(signature.error().domain, "update");
        EXPECT_FALSE(publicKeyOf(pem).ok());
    }
}

TEST(Ed25519, Base64MustDecodeToTheExactSize) {
    EXPECT_EQ(decodeBase64Exact("AAECAw==", 4), QByteArray("\x00\x01\x02\x03", 4));
    EXPECT_EQ(decodeBase64Exact(" AAECAw==\n", 4),
              QByteArray("\x00\x01\x02\x03", 4));  // publisher's line ends
    EXPECT_FALSE(decodeBase64Exact("AAECAw==", 3).has_value());
    EXPECT_FALSE(decodeBase64Exact("AAEC*w==", 4).has_value());
    EXPECT_FALSE(decodeBase64Exact("", 4).has_value());
}

TEST(Ed25519, ReleaseKeyOfThisBuildIsAValidPublicKey) {
    const QByteArray key = releasePublicKey();
    ASSERT_EQ(key.size(), kEd25519PublicKeyBytes);
    EXPECT_EQ(key.toBase64(), QByteArray(build::kReleasePublicKeyBase64));
}

TEST(VerifyPackage, NeedsMatchingChecksumAndSignature) {
    test::TempDir dir;
    const KeyPair key = makeKeyPair();
    const KeyPair other = makeKeyPair();
    const QByteArray package = test::makeZip({test::fileEntry("a.txt", "hello")});
    test::writeFile(dir / "p.zip", package);
    test::writeFile(dir / "q.zip", package + "x");
    const QString sha = sha256Hex(dir / "p.zip");
    ASSERT_EQ(sha.size(), 64);
    EXPECT_EQ(sha, sha.toLower());
    const QString signature = QString::fromLatin1(signEd25519(key.pem, package)->toBase64());

    EXPECT_TRUE(verifyPackage(dir / "p.zip", sha, signature, key.publicKey));
    EXPECT_TRUE(
        verifyPackage(dir / "p.zip", sha.toUpper(), signature, key.publicKey));   // letter case ignored
    EXPECT_FALSE(verifyPackage(dir / "p.zip", sha, "", key.publicKey));           // missing signature
    EXPECT_FALSE(verifyPackage(dir / "p.zip", sha, signature, other.publicKey));  // another key
    EXPECT_FALSE(verifyPackage(dir / "p.zip", sha, signature, {}));               // no key configured
    EXPECT_FALSE(verifyPackage(dir / "p.zip", sha.left(63) + "0", signature, key.publicKey));
    EXPECT_FALSE(verifyPackage(dir / "q.zip", sha256Hex(dir / "q.zip"), signature, key.publicKey));
    EXPECT_FALSE(verifyPackage(dir / "missing.zip", "", signature, key.publicKey));
    EXPECT_EQ(sha256Hex(dir / "missing.zip"), "");
}

}  // namespace
}  // namespace vorpix::update
