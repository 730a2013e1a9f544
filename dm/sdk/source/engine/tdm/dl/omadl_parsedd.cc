/*
 * Download descriptor parser (placeholder until written).
 */
