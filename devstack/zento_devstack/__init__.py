"""The development meeting service, its brokers and the launcher that starts them."""
