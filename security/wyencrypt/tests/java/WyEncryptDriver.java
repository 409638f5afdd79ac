import com.quorvel.orvane.wyencrypt.jniwyencrypt.JniWyEncrypt;
import java.util.Arrays;
import zy.test.Check;

/** Calls the credential store's native methods as the server's Java processes do. */
public final class WyEncryptDriver {
    public static void main(String[] args) {
        Check check = new Check();
        JniWyEncrypt store = new JniWyEncrypt();
        if ("empty".equals(System.getenv("WY_MACHINE"))) {
            emptyMachine(check, store);
            check.finish();
        }

        StringBuffer name = new StringBuffer();
        StringBuffer password = new StringBuffer();
        check.equal("login result", 0, store.GetDbCredentials(name, password));
        check.equal("login name", "javauser", name.toString());
        check.equal("login password", "J4va!pw", password.toString());
        check.equal("login without a buffer", 0x80070057, store.GetDbCredentials(null, password));

        String text = "h\u00e9llo \uD83D\uDE00";  // 8 UTF-16 units, one outside the Basic Multilingual Plane
        byte[] blob = store.EncryptDataBlobText(text);
        check.equal("text blob size", 24, blob.length);
        check.equal("text round trip", text, store.DecryptDataBlobText(blob));
        check.equal("empty text", 0, store.EncryptDataBlobText("").length);

        byte[] data = {0, 1, 2, (byte) 0xFF, 127};
        byte[] binary = store.EncryptDataBlobBinary(data);
        check.equal("binary blob size", 8, binary.length);
        check.isTrue("binary round trip", Arrays.equals(data, store.DecryptDataBlobBinary(binary)));

        String base64 = store.EncryptTextBase64(text);
        check.isTrue("base64 line end", base64.endsWith("\r\n"));
        check.equal("base64 text round trip", text, store.DecryptTextBase64(base64));
        check.isTrue("base64 binary round trip",
                     Arrays.equals(data, store.DecryptBinaryBase64(store.EncryptBinaryBase64(data))));
        check.equal("not base64", "", store.DecryptTextBase64("not base64!"));

        // A string holding U+0000 is refused whole, never encrypted up to its first NUL.
        check.equal("text with a NUL", 0, store.EncryptDataBlobText("abc\u0000def").length);
        check.equal("base64 text with a NUL", "", store.EncryptTextBase64("abc\u0000def"));
        check.equal("base64 input with a NUL", "",
                    store.DecryptTextBase64(base64.substring(0, 12) + "\u0000" + base64.substring(12)));
        check.equal("binary base64 input with a NUL", 0,
                    store.DecryptBinaryBase64(base64.substring(0, 12) + "\u0000" + base64.substring(12)).length);

        check.equal("null text", 0, store.EncryptDataBlobText(null).length);
        check.equal("null blob", "", store.DecryptDataBlobText(null));
        check.equal("null base64", 0, store.DecryptBinaryBase64(null).length);
        check.equal("null data", "", store.EncryptBinaryBase64(null));
        check.finish();
    }

    /** A machine with neither a login nor a data key: the code, untouched buffers, empty results. */
    private static void emptyMachine(Check check, JniWyEncrypt store) {
        StringBuffer name = new StringBuffer("keep");
        StringBuffer password = new StringBuffer("this");
        check.equal("no login", 0x80070002, store.GetDbCredentials(name, password));
        check.equal("name untouched", "keep", name.toString());
        check.equal("password untouched", "this", password.toString());
        check.equal("no key: text", 0, store.EncryptDataBlobText("abc").length);
        check.equal("no key: base64", "", store.EncryptBinaryBase64(new byte[] {1}));
    }
}
