package com.quorvel.orvane.wyencrypt.jniwyencrypt;

/** The credential store's native methods, as the server's Java processes declare them. */
public class JniWyEncrypt {
    static {
        System.loadLibrary("WyEncrypt");
    }

    public native int GetDbCredentials(StringBuffer name, StringBuffer password);
    public native byte[] EncryptDataBlobText(String text);
    public native byte[] EncryptDataBlobBinary(byte[] data);
    public native String DecryptDataBlobText(byte[] blob);
    public native byte[] DecryptDataBlobBinary(byte[] blob);
    public native String EncryptTextBase64(String text);
    public native String DecryptTextBase64(String base64);
    public native String EncryptBinaryBase64(byte[] data);
    public native byte[] DecryptBinaryBase64(String base64);
}
