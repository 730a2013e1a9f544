/*
 * Session communications (placeholder until written).
 */
