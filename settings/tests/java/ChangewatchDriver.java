public final class ChangewatchDriver {
    public static void main(String[] args) {
    }
}
