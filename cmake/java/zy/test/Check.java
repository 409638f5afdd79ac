package zy.test;

/** The checks of a Java driver: counts them and ends the process with the count line. */
public final class Check {
    private int passed;
    private int failed;

    public void equal(String what, Object expected, Object actual) {
        boolean same = expected == null ? actual == null : expected.equals(actual);
        if (same) {
            passed++;
        } else {
            failed++;
            System.out.println("FAILED " + what + ": expected " + show(expected) + ", got " + show(actual));
        }
    }

    public void isTrue(String what, boolean condition) {
        equal(what, Boolean.TRUE, condition);
    }

    /** Prints "N passed, N failed" and exits with 1 when anything failed. */
    public void finish() {
        System.out.println(passed + " passed, " + failed + " failed");
        System.exit(failed == 0 ? 0 : 1);
    }

    private static String show(Object value) {
        if (!(value instanceof String)) {
            return String.valueOf(value);
        }
        return "\"" + ((String) value).replace("\r", "\\r").replace("\n", "\\n") + "\"";
    }
}
