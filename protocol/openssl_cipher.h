#pragma once
// RSA (PKCS #1 v1.5) and AES-CBC of conversion codes 9 and 10 through
// OpenSSL's EVP interfaces. RSA keys travel as blobs: DER length (int32),
// key bits (int32), PKCS #1 DER key; 1024-byte blobs for keys of up to 1024
// bits, 2048-byte blobs above, the user ID 256 bytes before the blob's end.

int OpenSSL_Rsa_len(int length, int bits);
// Blob size for a key of bits, and whether a DER length fits such a blob.
int OpenSSL_BlobSize(int bits);
bool OpenSSL_BlobValid(const unsigned char* blob);
int OpenSSL_Encrypt_Rsa_OutBufLen(const unsigned char* blob, int length);
// 1 private key, 2 public key, 0 otherwise.
int OpenSSL_Key_Type(const unsigned char* blob, int blobLength);
// keyMode 1 public only, 2 private only, other values private then public.
int OpenSSL_Encrypt_RsaEx(const unsigned char* blob, const unsigned char* in, int length, unsigned char* out,
                          int keyMode);
int OpenSSL_Encrypt_Rsa(const unsigned char* blob, const unsigned char* in, int length, unsigned char* out);
// keyMode 1 public only, 2 private only, other values public then private.
int OpenSSL_Decrypt_RsaEx(const unsigned char* blob, const unsigned char* in, int length, unsigned char* out,
                          int keyMode);
int OpenSSL_Decrypt_Rsa(const unsigned char* blob, const unsigned char* in, int length, unsigned char* out);
// Blobs must hold OpenSSL_BlobSize(bits) bytes. 0 on success, -1 for bits
// outside 512 to 2048 (multiples of 128), null arguments or a failed generation.
int OpenSSL_GenKey_rsa(unsigned char* pubBlob, int* pubSize, unsigned char* privBlob, int* privSize, int bits,
                       const char* userID);

int OpenSSL_AES_len(int length);
// Zero vector; the last block holds the rest, zeros, and the rest's length in
// its last byte. -1 bad key length or input, -2 key refused.
int OpenSSL_Encrypt_Aes(const unsigned char* key, int keyLen, const unsigned char* in, int length, unsigned char* out);
// Input a non-zero multiple of 16 bytes whose last deciphered byte is at most
// 15; else -1.
int OpenSSL_Decrypt_Aes(const unsigned char* key, int keyLen, const unsigned char* in, int length, unsigned char* out);
