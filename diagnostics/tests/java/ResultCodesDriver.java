import com.quorvel.orvane.common.resultcodes.ResultCodeStrings;
import zy.test.Check;

/** Calls the result-code library's Java export as a host would. */
public final class ResultCodesDriver {
    public static void main(String[] args) {
        Check check = new Check();
        Object[][] cases = {
            {0, "S_OK"},
            {1, "S_FALSE"},
            {0x80004005, "E_FAIL"},
            {0x80070005, "E_ACCESSDENIED"},
            {0x8007000E, "E_OUTOFMEMORY"},
            {0x80070057, "E_INVALIDARG"},
            {0x00041A00, "S_PLAYGREET_MAILBOX_STATUS_OVERLIMIT"},
            {0x80041A00, "E_USER_MAILBOX_NOT_FOUND"},
            {0x8004250A, "E_LOGMGR_NAMENOTFOUND"},
            {0x80046506, "E_VREL_CAUGHT_EXCEPTION: Vrel encountered an exception while performing the database operation."},
            {0x80044A0E, "DCQ_E_SHUTTING_DOWN: Directoy Change Queue is shutting down."},
            // Not in the table but known to the system: its text with the line end system texts carry.
            {0x80070002, "The system cannot find the file specified.\r\n"},
            {0x8000FFFF, "Catastrophic failure\r\n"},
            // Neither: the code in lower-case hexadecimal without leading zeros.
            {0x2F, "0x2f"},
            {0x8004160A, "0x8004160a"},
            {0xFFFFFFFF, "0xffffffff"},
        };
        for (Object[] c : cases) {
            int code = (Integer) c[0];
            check.equal(String.format("code 0x%08x", code), c[1], ResultCodeStrings.getResultCodeString(code));
        }
        check.finish();
    }
}
